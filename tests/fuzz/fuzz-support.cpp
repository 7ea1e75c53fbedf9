/*
 * Gives the fuzz targets a log writer that turns GLib criticals into aborts, a scratch folder, and
 * helpers to fill, compare and delete folder trees. A target writes its input below
 * fuzz_scratch_dir(), runs the code under test, may compare two fuzz_snapshot() maps, and clears
 * its tree with fuzz_remove_tree(). A failed check or write ends in abort(), which a fuzzer
 * records as a crash.
 */
#include "fuzz-support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <glib/gstdio.h>

namespace
{

// The message is printed before the abort so that the crash says what broke; other levels are
// reported as handled, which drops them.
GLogWriterOutput
quiet_writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR))
    {
      g_log_writer_standard_streams (level, fields, n_fields, nullptr);
      abort ();
    }
  return G_LOG_WRITER_HANDLED;
}

void
remove_scratch ()
{
  fuzz_remove_tree (fuzz_scratch_dir ());
}

// Records one entry and recurses into folders. The value is the decimal st_mode, a space, then the
// contents or link target: a plain file of mode 0644 holding "title" becomes "33188 title", so a
// changed type, permission or byte shows up as a difference.
void
snapshot_into (FuzzTree &tree, const std::string &root, const std::string &relative,
               const std::string &skip)
{
  std::string path = relative.empty () ? root : root + "/" + relative;
  // The comparison is on the path text, so @skip has to be spelt as root + "/" + relative; a match
  // leaves out the whole subtree.
  if (path == skip)
    return;
  struct stat info;
  if (lstat (path.c_str (), &info) != 0)
    return;
  std::string entry = std::to_string (info.st_mode) + " ";
  if (S_ISREG (info.st_mode))
    {
      g_autofree char *contents = nullptr;
      gsize length = 0;
      if (g_file_get_contents (path.c_str (), &contents, &length, nullptr))
        entry.append (contents, length);
    }
  else if (S_ISLNK (info.st_mode))
    {
      g_autofree char *target = g_file_read_link (path.c_str (), nullptr);
      entry += target ? target : "";
    }
  tree[relative] = entry;
  if (!S_ISDIR (info.st_mode))
    return;
  g_autoptr (GDir) dir = g_dir_open (path.c_str (), 0, nullptr);
  while (const char *name = dir ? g_dir_read_name (dir) : nullptr)
    snapshot_into (tree, root, relative.empty () ? name : relative + "/" + name, skip);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  g_log_set_writer_func (quiet_writer, nullptr, nullptr);
  return 0;
}

const std::string &
fuzz_scratch_dir ()
{
  static std::string dir = [] {
    g_autoptr (GError) error = nullptr;
    g_autofree char *made = g_dir_make_tmp ("oxli-fuzz-XXXXXX", &error);
    if (made == nullptr)
      {
        fprintf (stderr, "No scratch folder: %s\n", error->message);
        abort ();
      }
    std::string path = made;
    atexit (remove_scratch);
    return path;
  }();
  return dir;
}

void
fuzz_remove_tree (const std::string &path)
{
  struct stat info;
  if (lstat (path.c_str (), &info) != 0)
    return;
  if (S_ISDIR (info.st_mode))
    {
      // Without owner permissions the folder could be neither listed nor emptied, and the rmdir
      // below would fail.
      chmod (path.c_str (), 0700);
      if (DIR *dir = opendir (path.c_str ()))
        {
          while (struct dirent *entry = readdir (dir))
            {
              std::string name = entry->d_name;
              if (name != "." && name != "..")
                fuzz_remove_tree (path + "/" + name);
            }
          closedir (dir);
        }
      rmdir (path.c_str ());
    }
  else
    unlink (path.c_str ());
}

void
fuzz_write_file (const std::string &path, std::string_view contents)
{
  /* Plain writes: the atomic replace of g_file_set_contents syncs the disk,
   * which would slow every input down a hundredfold. */
  g_autofree char *parent = g_path_get_dirname (path.c_str ());
  g_mkdir_with_parents (parent, 0700);
  FILE *file = fopen (path.c_str (), "wb");
  // The null test comes first so that fwrite is not given a null file, and fclose is checked
  // because buffered bytes may fail to be written only then.
  if (file == nullptr || fwrite (contents.data (), 1, contents.size (), file) != contents.size ()
      || fclose (file) != 0)
    {
      fprintf (stderr, "Could not write %s\n", path.c_str ());
      abort ();
    }
}

FuzzTree
fuzz_snapshot (const std::string &root, const std::string &skip)
{
  FuzzTree tree;
  snapshot_into (tree, root, "", skip);
  return tree;
}

void
fuzz_check (bool condition, const char *what)
{
  if (condition)
    return;
  fprintf (stderr, "Fuzz check failed: %s\n", what);
  abort ();
}
