#pragma once

/* A gnome-keyring-daemon on the test program's session bus, serving the
 * Secret Service with a new, unlocked default keyring; stopped when the
 * object goes. */

#include <gio/gio.h>

class OxliTestKeyring
{
public:
  OxliTestKeyring () = default;
  ~OxliTestKeyring ();

  OxliTestKeyring (const OxliTestKeyring &) = delete;
  OxliTestKeyring &operator= (const OxliTestKeyring &) = delete;

  /* Starts the daemon and waits for its bus name; a fatal test failure
   * when it does not come up. */
  void start ();

private:
  GSubprocess *daemon_ = nullptr;
};
