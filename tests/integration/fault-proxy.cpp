/*
 * Passes HTTP requests on to a server on the loopback interface and spoils chosen replies on the
 * way back. A worker thread enters run(), which counts it in serving_, and serve() reads one
 * request, fetches the whole reply, runs a matching action, then sends the reply intact or
 * damaged. Rules, actions and counters are shared between the workers and the test under lock_.
 * The destructor turns new connections away and waits until serving_ is 0 before it lets go of the
 * members.
 */
#include "fault-proxy.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>

namespace
{

bool
read_more (GInputStream *input, std::string &buffer, GCancellable *cancellable)
{
  char block[16384];
  gssize n = g_input_stream_read (input, block, sizeof block, cancellable, nullptr);
  if (n <= 0)
    return false;
  buffer.append (block, static_cast<gsize> (n));
  return true;
}

bool
write_all (GOutputStream *output, const std::string &bytes, GCancellable *cancellable)
{
  return g_output_stream_write_all (output, bytes.data (), bytes.size (), nullptr, cancellable,
                                    nullptr);
}

// The colon must follow the name directly, so "content-length: 5" matches "Content-Length" but
// "Content-Length-X: 5" does not.
bool
header_is (const std::string &line, const char *name)
{
  gsize length = strlen (name);
  return line.size () > length && line[length] == ':'
         && g_ascii_strncasecmp (line.c_str (), name, length) == 0;
}

/* The head's lines without the first and without those named @drop, then
 * "Connection: close": one request per connection keeps the proxy simple. */
std::string
rewrite_head (const std::string &head, std::initializer_list<const char *> drop)
{
  std::string out;
  gsize start = 0;
  bool first = true;
  while (start < head.size ())
    {
      gsize end = head.find ("\r\n", start);
      if (end == std::string::npos)
        end = head.size ();
      std::string line = head.substr (start, end - start);
      start = end + 2;
      bool dropped = false;
      // The first line is exempt from @drop: it is the request or status line and stays in front.
      for (const char *name : drop)
        dropped = dropped || (!first && header_is (line, name));
      if (!dropped && !line.empty ())
        out += line + "\r\n";
      first = false;
    }
  return out + "Connection: close\r\n\r\n";
}

// Gives 0 when the head has no such header, so the request is then taken to have no body.
gsize
content_length (const std::string &head)
{
  gsize start = 0;
  while (start < head.size ())
    {
      gsize end = head.find ("\r\n", start);
      if (end == std::string::npos)
        end = head.size ();
      std::string line = head.substr (start, end - start);
      if (header_is (line, "Content-Length"))
        return std::strtoul (line.c_str () + strlen ("Content-Length:"), nullptr, 10);
      start = end + 2;
    }
  return 0;
}

} // namespace

OxliFaultProxy::OxliFaultProxy (const std::string &upstream)
{
  // Just the port after the last colon is used; serve() connects to the loopback address whatever
  // host @upstream names.
  gsize colon = upstream.rfind (':');
  upstream_port_ = static_cast<guint16> (std::atoi (upstream.c_str () + colon + 1));

  cancellable_ = g_cancellable_new ();
  service_ = g_threaded_socket_service_new (4);
  g_autoptr (GInetAddress) loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system choose a free one, which is read back from @bound.
  g_autoptr (GSocketAddress) address = g_inet_socket_address_new (loopback, 0);
  g_autoptr (GSocketAddress) bound = nullptr;
  g_socket_listener_add_address (G_SOCKET_LISTENER (service_), address, G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
  port_ = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
  g_signal_connect (service_, "run", G_CALLBACK (run), this);
  g_socket_service_start (service_);
}

OxliFaultProxy::~OxliFaultProxy ()
{
  {
    std::lock_guard<std::mutex> guard (lock_);
    // From here on run() no longer raises serving_, so the count can only fall during the wait
    // below.
    stopping_ = true;
  }
  g_signal_handlers_disconnect_by_data (service_, this);
  g_cancellable_cancel (cancellable_);
  g_socket_service_stop (service_);
  g_socket_listener_close (G_SOCKET_LISTENER (service_));
  /* A worker may be waiting for the main context to run an action. */
  for (;;)
    {
      {
        std::lock_guard<std::mutex> guard (lock_);
        if (serving_ == 0)
          break;
      }
      // The iteration must not block: a worker that finishes does not wake the main context, so a
      // blocking call could hang here with serving_ already 0. Other sources of the context may
      // run meanwhile.
      if (!g_main_context_iteration (nullptr, FALSE))
        g_usleep (1000);
    }
  g_object_unref (service_);
  g_object_unref (cancellable_);
}

std::string
OxliFaultProxy::url () const
{
  return "http://127.0.0.1:" + std::to_string (port_);
}

void
OxliFaultProxy::add_fault (const std::string &prefix, OxliFault fault, int count)
{
  std::lock_guard<std::mutex> guard (lock_);
  // Rules are tried in the order added. With drop_body once and then cut_undelimited once for the
  // same prefix, the first matching reply loses its body and the second is cut.
  rules_.push_back ({ prefix, fault, count });
}

void
OxliFaultProxy::before_reply (const std::string &prefix, std::function<void ()> action)
{
  std::lock_guard<std::mutex> guard (lock_);
  actions_.emplace_back (prefix, std::move (action));
}

std::function<void ()>
OxliFaultProxy::take_action (const std::string &request_line)
{
  std::lock_guard<std::mutex> guard (lock_);
  for (auto it = actions_.begin (); it != actions_.end (); ++it)
    if (request_line.rfind (it->first, 0) == 0)
      {
        // Taken out of the list under the lock, so it is handed out once, but run by the caller
        // without the lock: an action may itself call add_fault() or before_reply(), which would
        // deadlock otherwise.
        std::function<void ()> action = std::move (it->second);
        actions_.erase (it);
        return action;
      }
  return nullptr;
}

namespace
{

struct Invocation
{
  std::function<void ()> action;
  std::mutex lock;
  std::condition_variable done_cond;
  bool done = false;
};

/* Runs @action on the default main context and waits until it ran. */
void
run_on_main_context (std::function<void ()> action)
{
  Invocation invocation;
  invocation.action = std::move (action);
  g_main_context_invoke (
      nullptr,
      +[] (gpointer data) {
        auto *invocation = static_cast<Invocation *> (data);
        invocation->action ();
        // The lock is held while notifying: the waiter cannot return, and so destroy the
        // invocation on its stack, before notify_one is done.
        std::lock_guard<std::mutex> guard (invocation->lock);
        invocation->done = true;
        invocation->done_cond.notify_one ();
        return G_SOURCE_REMOVE;
      },
      &invocation);
  std::unique_lock<std::mutex> guard (invocation.lock);
  // The flag covers an action that finished before the wait began, as well as spurious wake-ups.
  invocation.done_cond.wait (guard, [&] { return invocation.done; });
}

} // namespace

int
OxliFaultProxy::spoiled () const
{
  std::lock_guard<std::mutex> guard (lock_);
  return spoiled_;
}

bool
OxliFaultProxy::take_fault (const std::string &request_line, OxliFault *fault)
{
  std::lock_guard<std::mutex> guard (lock_);
  for (Rule &rule : rules_)
    if (rule.count > 0 && request_line.rfind (rule.prefix, 0) == 0)
      {
        rule.count--;
        spoiled_++;
        *fault = rule.fault;
        return true;
      }
  return false;
}

gboolean
OxliFaultProxy::run (GThreadedSocketService *, GSocketConnection *connection, GObject *,
                     gpointer user_data)
{
  auto *self = static_cast<OxliFaultProxy *> (user_data);
  {
    std::lock_guard<std::mutex> guard (self->lock_);
    if (self->stopping_)
      return TRUE;
    self->serving_++;
  }
  // Outside the lock, because serve() takes lock_ itself in take_action() and take_fault() and the
  // mutex is not recursive.
  self->serve (connection);
  std::lock_guard<std::mutex> guard (self->lock_);
  self->serving_--;
  return TRUE;
}

void
OxliFaultProxy::serve (GSocketConnection *connection)
{
  GInputStream *input = g_io_stream_get_input_stream (G_IO_STREAM (connection));
  GOutputStream *output = g_io_stream_get_output_stream (G_IO_STREAM (connection));

  std::string request;
  gsize head_end;
  while ((head_end = request.find ("\r\n\r\n")) == std::string::npos)
    if (!read_more (input, request, cancellable_))
      return;
  // Keeps the line break of the last header but not the blank line, which rewrite_head adds again.
  std::string head = request.substr (0, head_end + 2);
  gsize body_length = content_length (head);
  // The 4 is the length of the blank-line sequence: with head_end 100 and a body of 20, 124 bytes
  // are needed.
  while (request.size () < head_end + 4 + body_length)
    if (!read_more (input, request, cancellable_))
      return;
  std::string request_line = head.substr (0, head.find ("\r\n"));

  g_autoptr (GSocketClient) client = g_socket_client_new ();
  g_autoptr (GSocketConnection) upstream = g_socket_client_connect_to_host (
      client, "127.0.0.1", upstream_port_, cancellable_, nullptr);
  if (upstream == nullptr)
    return;
  GOutputStream *up_output = g_io_stream_get_output_stream (G_IO_STREAM (upstream));
  GInputStream *up_input = g_io_stream_get_input_stream (G_IO_STREAM (upstream));
  if (!write_all (up_output, rewrite_head (head, { "Connection" }) + request.substr (head_end + 4),
                  cancellable_))
    return;
  std::string reply;
  // The request went out with "Connection: close", so the upstream's closing marks the end of the
  // reply.
  while (read_more (up_input, reply, cancellable_))
    ;

  // The upstream has answered by now, so the reply in hand still shows the state before the
  // action.
  if (std::function<void ()> action = take_action (request_line))
    run_on_main_context (std::move (action));

  gsize reply_head_end = reply.find ("\r\n\r\n");
  OxliFault fault;
  // A reply without a complete head goes back as it is and uses up no fault, since take_fault() is
  // not reached.
  if (reply_head_end == std::string::npos || !take_fault (request_line, &fault))
    {
      write_all (output, reply, cancellable_);
      return;
    }
  std::string reply_head = reply.substr (0, reply_head_end + 2);
  std::string body = reply.substr (reply_head_end + 4);
  switch (fault)
    {
    case OxliFault::drop_body:
      write_all (output, rewrite_head (reply_head, { "Connection" }), cancellable_);
      break;
    // Half is rounded down: of 101 body bytes, 50 are sent.
    case OxliFault::cut_undelimited:
      write_all (output,
                 rewrite_head (reply_head, { "Connection", "Content-Length" })
                     + body.substr (0, body.size () / 2),
                 cancellable_);
      break;
    }
  g_io_stream_close (G_IO_STREAM (connection), nullptr, nullptr);
}
