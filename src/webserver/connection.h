// One HTTP connection of the web server, served as a coroutine.
//
// Thread safety: the coroutine must run on a strand of its own; the socket belongs to it alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "site/handler.h"
#include "webserver/connection_registry.h"
#include "webserver/timeouts.h"

namespace tarnwick::webserver {

// What a connection is served with: the handler that answers, the registry it joins (and may be
// shed from while it waits for its client), and the time-outs of its waits.
struct ConnectionContext {
  site::Handler& handler;
  ConnectionRegistry& registry;
  const Timeouts& timeouts;
};

// Reads requests with Beast's standard limits (8 KiB of header, 1 MiB of body; a request over them
// gets 431, 413 or 400 and the connection closes), answers each through the handler, and keeps the
// connection alive as long as the client asks for it. An `admin` connection is answered by
// Handler::HandleAdmin alone (health and metrics); public answers are counted by status.
boost::asio::awaitable<void> ServeConnection(ConnectionContext context,
                                             boost::asio::ip::tcp::socket socket,
                                             bool admin = false);

}  // namespace tarnwick::webserver
