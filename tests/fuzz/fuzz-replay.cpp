/* The ordinary build's stand-in for libFuzzer: runs every file of the given
 * folders (or the given files) through the target once, so each corpus
 * stays a regression test without clang. */

#include "fuzz-support.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

int
main (int argc, char **argv)
{
  LLVMFuzzerInitialize (&argc, &argv);

  std::vector<std::string> files;
  for (int i = 1; i < argc; i++)
    {
      if (!g_file_test (argv[i], G_FILE_TEST_IS_DIR))
        {
          files.emplace_back (argv[i]);
          continue;
        }
      g_autoptr (GDir) dir = g_dir_open (argv[i], 0, nullptr);
      std::vector<std::string> names;
      while (const char *name = dir ? g_dir_read_name (dir) : nullptr)
        names.emplace_back (name);
      std::sort (names.begin (), names.end ());
      for (const auto &name : names)
        files.push_back (std::string (argv[i]) + "/" + name);
    }
  if (files.empty ())
    {
      fprintf (stderr, "%s: no inputs\n", argv[0]);
      return 1;
    }

  for (const auto &file : files)
    {
      g_autofree char *contents = nullptr;
      gsize length = 0;
      g_autoptr (GError) error = nullptr;
      if (!g_file_get_contents (file.c_str (), &contents, &length, &error))
        {
          fprintf (stderr, "%s\n", error->message);
          return 1;
        }
      fprintf (stderr, "%s\n", file.c_str ());
      LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t *> (contents), length);
    }
  printf ("%zu inputs ran\n", files.size ());
  return 0;
}
