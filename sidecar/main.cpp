// The sidecar `server`: started by the application without arguments, it serves on
// 127.0.0.1:45565 until it is killed. FIRESTORE_EMULATOR_HOST and
// FIREBASE_AUTH_EMULATOR_HOST point it at local emulators.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "sidecar/server.hpp"

namespace {
sidecar::Server *running = nullptr;

void on_signal(int) {
  if (running) running->stop();
}
} // namespace

int main() {
  // The application reads our output through a pipe and may go away first; a write to a
  // closed pipe must not end the service.
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  sidecar::ServerOptions options;
#ifdef SIDECAR_ALLOW_DEV_ORIGINS
  options.allow_dev_origins = true;
#endif
  sidecar::Server server(options);
  if (!server.bind()) {
    std::cerr << "Cannot listen on " << options.host << ':' << options.port << std::endl;
    return 1;
  }
  running = &server;
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::cout << "Sidecar listening on http://" << options.host << ':' << server.port();
  if (options.endpoints.firestore_emulated) std::cout << " (Firestore emulator " << options.endpoints.firestore_root << ')';
  if (options.endpoints.auth_emulated) std::cout << " (Auth emulator " << options.endpoints.auth_root << ')';
  std::cout << std::endl;
  bool ok = server.run();
  running = nullptr;
  return ok ? 0 : 1;
}
