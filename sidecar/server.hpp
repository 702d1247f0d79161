#pragma once
// The sidecar's HTTP service: the page's and the backend's sixteen endpoints on the loopback
// interface. Construct, `bind`, then `run` on one thread; `stop` may be called from any thread.
#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "sidecar/firestore.hpp"
#include "sidecar/transport.hpp"
#include "sidecar/upstream.hpp"

namespace sidecar {

inline constexpr int kDefaultPort = 45565;

struct ConnectionLimits {
  // Longest wait for a request on an open connection, for each read of one and for each
  // write of an answer.
  std::chrono::milliseconds idle{5000};
  // Longest time from a request's first byte to its last.
  std::chrono::milliseconds request{10000};
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = kDefaultPort; // 0 picks a free port (tests)
  // Also admit the development server's page (http://127.0.0.1:1420, http://localhost:1420).
  bool allow_dev_origins = false;
  Endpoints endpoints = Endpoints::from_environment();
  std::shared_ptr<Transport> transport; // null: libcurl
  std::size_t max_body_bytes = 32u << 20;
  // One line per request (method, path without query, status, time); errors go to the second.
  std::ostream *access_log = nullptr; // null: standard output
  std::ostream *error_log = nullptr;  // null: standard error
  // Each connection has a thread while it is open: this many are always ready, more are
  // started up to `max_connections`, and connections beyond that wait for a free one.
  int worker_threads = 32;
  int max_connections = 1000;
  // Idle and slow connections are closed after these times; loopback peers are never slow.
  ConnectionLimits limits;
  firestore::EditRetries edit_retries;
};

class Server {
public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Binds the listening socket; false when the address is taken.
  bool bind();
  // The bound port (after `bind`).
  [[nodiscard]] int port() const;
  // Serves until `stop`; false when serving failed.
  bool run();
  void stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace sidecar
