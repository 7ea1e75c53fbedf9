#pragma once

/* A loopback HTTP proxy in front of a server, on a random port, that spoils
 * chosen replies the way a failing network or server does. Each request
 * goes upstream on a connection of its own; the reply comes back whole,
 * unless a fault matches its request line. Connections are served on
 * worker threads, so the upstream server may run on the main context. */

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gio/gio.h>

enum class OxliFault
{
  /* The reply's head as sent, then the connection closes: the body is
   * missing although its length is announced. */
  drop_body,
  /* The head without Content-Length and half of the body, then the
   * connection closes: nothing tells the client that anything is missing. */
  cut_undelimited,
};

class OxliFaultProxy
{
public:
  /* Forwards to @upstream ("http://127.0.0.1:PORT"). */
  explicit OxliFaultProxy (const std::string &upstream);
  ~OxliFaultProxy ();

  OxliFaultProxy (const OxliFaultProxy &) = delete;
  OxliFaultProxy &operator= (const OxliFaultProxy &) = delete;

  std::string url () const;

  /* Spoils the replies to the next @count requests whose request line
   * begins with @prefix ("GET /api/saves/"). */
  void add_fault (const std::string &prefix, OxliFault fault, int count = 1);
  /* Runs @action on the default main context before the reply to the next
   * request whose line begins with @prefix goes back, as if another
   * computer acted while this one waited for its answer. */
  void before_reply (const std::string &prefix, std::function<void ()> action);
  /* How many replies were spoiled so far. */
  int spoiled () const;

private:
  static gboolean run (GThreadedSocketService *service, GSocketConnection *connection,
                       GObject *source, gpointer user_data);
  void serve (GSocketConnection *connection);
  bool take_fault (const std::string &request_line, OxliFault *fault);
  std::function<void ()> take_action (const std::string &request_line);

  struct Rule
  {
    std::string prefix;
    OxliFault fault;
    int count;
  };

  GSocketService *service_ = nullptr;
  /* Ends the workers' reads and writes when the proxy goes. */
  GCancellable *cancellable_ = nullptr;
  guint16 port_ = 0;
  guint16 upstream_port_ = 0;
  mutable std::mutex lock_;
  std::vector<Rule> rules_;
  std::vector<std::pair<std::string, std::function<void ()>>> actions_;
  int spoiled_ = 0;
  /* Connections being served; the proxy waits for none before it goes. */
  int serving_ = 0;
  bool stopping_ = false;
};
