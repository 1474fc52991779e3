// The web index server: the HTTP/1.1 transport of the site (site/site.h).
//
// Serving is asynchronous on a few I/O threads: each connection is a coroutine on its own strand,
// so an idle or slow connection costs a socket, never a thread. Each request is answered by the
// site; a deferred answer (a refresh, a search, a huge folder's page) is waited for while the
// connection watches its client, and left when the client goes. Every wait on a client has a
// time-out (Timeouts), and past the connection limit the connections that have waited longest for
// a request (or for a search) are closed, so clients cannot use up the server's descriptors. With
// [webserver] admin_address set, a second listener answers /healthz and /metrics only, so no
// bucket path is shadowed.
//
// Thread safety: Listen is called once, then Serve blocks the calling thread and serves on it plus
// the I/O threads. Stop may be called from any thread; it ends serving and stops the site.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/engine.h"
#include "site/site.h"
#include "utils/error.h"
#include "webserver/connection_registry.h"
#include "webserver/timeouts.h"

namespace tarnwick::webserver {

struct ServerOptions {
  Timeouts timeouts;
  // Open connections before the longest-waiting are closed; 0: from the open-file limit.
  size_t connection_limit = 0;
  site::SiteOptions site;
};

class Server {
 public:
  // A server of a site of its own over `engine` and `cfg`, on the trimmed WebServer.Address (or
  // 127.0.0.1:8888 when blank).
  Server(core::IndexEngine& engine, const config::Config& cfg, ServerOptions options = {});
  ~Server();  // calls Stop(); Serve must have returned before the server is destroyed
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Logs the listen addresses and binds them, and returns the public listener's port (port 0 in
  // the address picks a free one). A failure returns the system's reason ("listen tcp
  // 127.0.0.1:8888: bind: address already in use"). Called once, before Serve. Tells the site
  // which Host names it answers to, from where the public listener is bound, and logs a warning
  // when that lets every Host through.
  Result<uint16_t> Listen();
  // Serves on the bound listeners until serving fails or Stop is called ("http: Server closed").
  Status Serve();
  // Listen, then Serve.
  Status Start();
  // Ends serving: Serve returns; the site's refreshes and renders are cancelled and awaited.
  void Stop();

  // The address as announced ("http://127.0.0.1:8888"), with the bound port once Listen chose one.
  const std::string& DisplayURL() const { return display_url_; }
  // The admin listen address (trimmed WebServer.AdminAddress); empty: no admin listener.
  const std::string& AdminAddress() const { return admin_address_; }
  // The admin listener's port once Listen bound it (port 0 in the address picks one); 0 without
  // an admin listener.
  uint16_t AdminPort() const { return admin_port_; }
  const std::string& Address() const { return address_; }

  site::Site& GetSite() { return *site_; }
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
  Timeouts timeouts_;
  ConnectionRegistry connections_;
  std::unique_ptr<site::Site> site_;
  std::unique_ptr<Runtime> rt_;
};

// A server for `engine` and `cfg` on the trimmed WebServer.Address, or 127.0.0.1:8888 when blank.
std::unique_ptr<Server> New(core::IndexEngine& engine, const config::Config& cfg,
                            ServerOptions options = {});

}  // namespace tarnwick::webserver
