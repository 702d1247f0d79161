// The sidecar `server`: started by the application without arguments, it serves on
// 127.0.0.1:45565 until it is killed. FIRESTORE_EMULATOR_HOST and
// FIREBASE_AUTH_EMULATOR_HOST point it at local emulators.
#include <malloc.h>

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
  // glibc gives each worker thread an arena of its own and keeps whatever each arena once
  // held, so a few large answers on different threads left hundreds of MiB resident for
  // good. Two arenas are enough for a service that mostly waits on Google. A fixed mmap
  // threshold keeps the large buffers of an answer out of the heap, so they go back to the
  // system when freed (the default threshold rises after each large buffer is freed, and the
  // next ones then stay in the heap).
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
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
