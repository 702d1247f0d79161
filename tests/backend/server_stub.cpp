// Stands in for the sidecar in the process-control tests. STUB_MODE picks the behaviour:
//   serve (default): answers GET /health on 127.0.0.1:45565 until killed;
//   exit:  writes a line to each stream (the stderr one not UTF-8) and exits with 3;
//   stdin: waits for end of input, then exits with 0.
// With STUB_PID_FILE set, appends its process id to that file first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <httplib.h>
#include <unistd.h>

int main() {
  if (const char* pid_file = std::getenv("STUB_PID_FILE")) {
    if (FILE* f = std::fopen(pid_file, "a")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  const char* env_mode = std::getenv("STUB_MODE");
  const std::string mode = env_mode ? env_mode : "serve";
  if (mode == "exit") {
    std::fputs("bye\n", stdout);
    std::fflush(stdout);
    std::fputs("\xff broken\n", stderr);
    return 3;
  }
  if (mode == "stdin") {
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  }
  httplib::Server server;
  // httplib's default SO_REUSEPORT would let two stubs share the port; a real clash is wanted.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  if (!server.bind_to_port("127.0.0.1", 45565)) {
    std::fputs("stub cannot bind\n", stderr);
    return 4;
  }
  std::fputs("stub listening\n", stdout);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
