// The web index server: the HTTP/1.1 transport of what answers (site/handler.h, which the site
// implements).
//
// Serving is asynchronous on a few I/O threads: each connection is a coroutine on its own strand,
// so an idle or slow connection costs a socket, never a thread. Each request is answered by the
// handler; a deferred answer (a refresh, a search, a huge folder's page) is waited for while the
// connection watches its client, and left when the client goes. Every wait on a client has a
// time-out (Timeouts), and past the connection limit the connections that have waited longest for
// a request (or for a search) are closed, so clients cannot use up the server's descriptors. With
// an admin address, a second listener is answered by Handler::HandleAdmin alone (/healthz and
// /metrics), so no bucket path is shadowed.
//
// Thread safety: Listen is called once, then Serve blocks the calling thread and serves on it plus
// the I/O threads. Stop may be called from any thread; it ends serving and stops the handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "site/handler.h"
#include "utils/error.h"
#include "webserver/connection_registry.h"
#include "webserver/timeouts.h"

namespace tarnwick::webserver {

// Where and how the server listens.
struct ServerOptions {
  // The public listener, "host:port" as SplitHostPort reads it (port 0 picks a free one).
  std::string address;
  // The admin listener's; empty: none.
  std::string admin_address;
  // Host names the public listener answers to besides its own (see site/host_check.h); nullopt:
  // none given.
  std::optional<std::vector<std::string>> allowed_hosts;
  Timeouts timeouts;
  // Open connections before the longest-waiting are closed; 0: from the open-file limit.
  size_t connection_limit = 0;
};

class Server {
 public:
  // A server of `handler`, which must outlive it.
  Server(site::Handler& handler, ServerOptions options);
  ~Server();  // calls Stop(); Serve must have returned before the server is destroyed
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Logs the listen addresses and binds them, and returns the public listener's port (port 0 in
  // the address picks a free one). A failure returns the system's reason ("listen tcp
  // 127.0.0.1:8888: bind: address already in use"). Called once, before Serve. Tells the handler
  // which Host names it answers to, from where the public listener is bound, and logs a warning
  // when that lets every Host through.
  Result<uint16_t> Listen();
  // Serves on the bound listeners until serving fails or Stop is called ("http: Server closed").
  Status Serve();
  // Listen, then Serve.
  Status Start();
  // Ends serving: Serve returns; the handler is stopped (its deferred work cancelled and awaited).
  void Stop();

  // The address as announced ("http://127.0.0.1:8888"), with the bound port once Listen chose one.
  const std::string& DisplayURL() const { return display_url_; }
  // The admin listen address; empty: no admin listener.
  const std::string& AdminAddress() const { return admin_address_; }
  // The admin listener's port once Listen bound it (port 0 in the address picks one); 0 without
  // an admin listener.
  uint16_t AdminPort() const { return admin_port_; }
  const std::string& Address() const { return address_; }

  site::Handler& GetHandler() { return handler_; }
  ConnectionRegistry& Connections() { return connections_; }
  const Timeouts& GetTimeouts() const { return timeouts_; }

 private:
  struct Runtime;  // the I/O machinery, kept out of this header

  Result<uint16_t> listen(const std::string& address, bool admin);

  std::string address_;
  std::string display_url_;
  std::string admin_address_;
  uint16_t admin_port_ = 0;
  std::optional<std::vector<std::string>> allowed_hosts_;
  bool answers_any_host_ = false;  // the public listener's Host check lets every name through
  Timeouts timeouts_;
  ConnectionRegistry connections_;
  site::Handler& handler_;
  std::unique_ptr<Runtime> rt_;
};

}  // namespace tarnwick::webserver
