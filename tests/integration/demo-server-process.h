#pragma once

/* The built demo server, started as its own process on a free loopback
 * port for the length of a test. */

#include <map>
#include <string>
#include <vector>

#include <gio/gio.h>

class OxliDemoServerProcess
{
public:
  /* Starts the server with the extra environment @env and command-line
   * @args (a cover folder, say); base_url() is empty when it did not come
   * up. */
  explicit OxliDemoServerProcess (const std::map<std::string, std::string> &env = {},
                                  const std::vector<std::string> &args = {});
  ~OxliDemoServerProcess ();

  OxliDemoServerProcess (const OxliDemoServerProcess &) = delete;
  OxliDemoServerProcess &operator= (const OxliDemoServerProcess &) = delete;

  const std::string &base_url () const { return base_url_; }

private:
  GSubprocess *process_ = nullptr;
  std::string base_url_;
};
