/*
 * Creates a temporary folder tree and points the environment at it from the constructor of a
 * static object, so it is in place before main. A table ties each variable to its subfolder and to
 * the field that reports its path. The destructor of the same object removes the tree.
 */
#include "oxli-test-home.h"

#include "oxli-test.h"

#include <glib/gstdio.h>

namespace
{

// One row of the table; the member pointer says which path field the loop fills. The first row
// sets HOME to root + "/home" and stores that path in home.
struct Folder
{
  std::string OxliTestHome::*member;
  const char *variable;
  const char *name;
};

constexpr Folder folders[] = {
  { &OxliTestHome::home, "HOME", "home" },
  { &OxliTestHome::cache, "XDG_CACHE_HOME", "cache" },
  { &OxliTestHome::config, "XDG_CONFIG_HOME", "config" },
  { &OxliTestHome::data, "XDG_DATA_HOME", "data" },
  { &OxliTestHome::state, "XDG_STATE_HOME", "state" },
  { &OxliTestHome::tmp, "TMPDIR", "tmp" },
};

class PrivateHome
{
public:
  PrivateHome ()
  {
    /* Not g_dir_make_tmp (): GLib would remember the old TMPDIR. */
    const char *outer = g_getenv ("TMPDIR");
    g_autofree char *root = g_build_filename (outer != nullptr && *outer != '\0' ? outer : "/tmp",
                                              "oxli-test-home-XXXXXX", nullptr);
    // Replaces the X characters of root in place, so root holds the real folder name afterwards.
    // g_error ends the program, since going on would use the real home.
    if (g_mkdtemp_full (root, 0700) == nullptr)
      g_error ("cannot make a temporary home in %s: %s", root, g_strerror (errno));
    paths_.root = root;

    for (const Folder &folder : folders)
      {
        std::string path = paths_.root + "/" + folder.name;
        g_mkdir_with_parents (path.c_str (), 0700);
        g_setenv (folder.variable, path.c_str (), TRUE);
        paths_.*folder.member = std::move (path);
      }
  }

  // Static objects are destroyed in reverse order of construction, so the folder outlasts those
  // constructed after this one.
  ~PrivateHome () { oxli_test_remove_tree (paths_.root); }

  PrivateHome (const PrivateHome &) = delete;
  PrivateHome &operator= (const PrivateHome &) = delete;

  const OxliTestHome &paths () const { return paths_; }

private:
  OxliTestHome paths_;
};

/* Before every other static object of the program, and so before anything
 * can ask GLib for one of the folders. */
PrivateHome private_home __attribute__ ((init_priority (101)));

} // namespace

const OxliTestHome &
oxli_test_home ()
{
  return private_home.paths ();
}
