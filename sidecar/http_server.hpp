#pragma once
// The HTTP library's server with time limits on every connection. The library bounds each
// single read and write, so a client that sends one byte every few seconds keeps its thread
// for as long as it likes; here the whole request (head and body) must arrive within a fixed
// time of its first byte, and a connection that sends nothing is let go after a short wait.
// A request may also be no longer than twice the payload limit and 64 KiB for its head: the
// library keeps a request line or header line whole however long it gets. A connection whose
// request ran out of time or bytes is closed after its error answer.
#include <httplib.h>

#include "sidecar/server.hpp"

namespace sidecar {

class HttpServer : public httplib::Server {
public:
  explicit HttpServer(ConnectionLimits limits) : limits_(limits) {}

  // After binding: the library listens with a queue of five, so a burst of connections has
  // the kernel drop the next ones for a second or more; a /health check would wait as long.
  void widen_backlog();

private:
  bool process_and_close_socket(socket_t sock) override;
  [[nodiscard]] size_t most_bytes() const;

  ConnectionLimits limits_;
};

} // namespace sidecar
