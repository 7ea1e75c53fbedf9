#pragma once

/* A private home for a test program. Linking oxli_test_home_dep points
 * HOME, the XDG base folders and TMPDIR at a temporary folder before main
 * runs, since GLib reads them once; the folder goes when the program ends.
 * The runtime folder stays, as the session bus and keyring live there. */

#include <string>

struct OxliTestHome
{
  std::string root;
  std::string home;   /* HOME */
  std::string cache;  /* XDG_CACHE_HOME */
  std::string config; /* XDG_CONFIG_HOME */
  std::string data;   /* XDG_DATA_HOME */
  std::string state;  /* XDG_STATE_HOME */
  std::string tmp;    /* TMPDIR */
};

/* The folders of this program's private home. */
const OxliTestHome &oxli_test_home ();
