#include "src/lib/server_control.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>

#include <unistd.h>

#include "src/lib/http_client.hpp"
#include "src/lib/system_tool.hpp"
#include "src/lib/utf8.hpp"

namespace quorvanta {

std::atomic<bool> SERVER_RUNNING{false};
std::atomic<uint64_t> SERVER_GENERATION{0};

namespace {

constexpr int kHealthAttempts = 10;
constexpr std::chrono::seconds kHealthInterval{1};
constexpr std::chrono::seconds kHealthTimeout{3};
constexpr std::chrono::milliseconds kAfterKill{500};

std::string port_arg(uint16_t port) { return ":" + std::to_string(port); }

bool sidecar_answers_health() {
  auto response = http::get(std::string(SERVER_URL) + "/health", kHealthTimeout);
  return response && response->success();
}

// A process id as lsof prints it: decimal digits only, and above 1 (0 and 1 are no
// sidecar, and kill would read "0" or "-1" as process groups).
bool is_plain_pid(const std::string& text, long* pid) {
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *pid = std::stol(text);
  return *pid > 1;
}

void write_line(std::ostream& stream, const std::string& line) {
  // One write per line keeps lines of concurrent tasks whole.
  stream << (line + "\n") << std::flush;
}

void clear_running_if_current(uint64_t generation) {
  if (SERVER_GENERATION.load(std::memory_order_acquire) == generation) {
    SERVER_RUNNING.store(false, std::memory_order_release);
  }
}

}  // namespace

bool is_port_in_use(uint16_t port) {
  auto output = run_system_tool({"lsof", "-i", port_arg(port)});
  return output && !output->out.empty();
}

shell::Result<void> kill_process_on_port(uint16_t port) {
  // Only listeners: a plain "-i" also lists every process connected to the port, such as
  // the web view's network process while it talks to the sidecar.
  auto output = run_system_tool({"lsof", "-t", "-a", "-i", port_arg(port), "-sTCP:LISTEN"});
  if (!output) return shell::make_error("Failed to execute lsof: " + output.error());
  if (output->out.empty()) return {};

  std::vector<std::string> argv = {"kill", "-9"};
  std::istringstream pieces(utf8_lossy(output->out));
  const long self = static_cast<long>(::getpid());
  for (std::string piece; pieces >> piece;) {
    long pid = 0;
    // Whatever else lsof prints is never handed to kill, and neither is this process.
    if (!is_plain_pid(piece, &pid) || pid == self) continue;
    argv.push_back(piece);
  }
  if (argv.size() == 2) return {};
  auto killed = run_system_tool(argv);
  if (!killed) return shell::make_error("Failed to kill process: " + killed.error());
  std::this_thread::sleep_for(kAfterKill);
  return {};
}

std::string describe_terminated(const shell::TerminatedPayload& payload) {
  auto optional = [](const std::optional<int32_t>& v) {
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
  };
  return "TerminatedPayload { code: " + optional(payload.code) + ", signal: " + optional(payload.signal) + " }";
}

void monitor_server_output(std::shared_ptr<shell::EventChannel> events, uint64_t generation) {
  while (auto event = events->receive()) {
    switch (event->kind) {
      case shell::CommandEvent::Kind::Stderr:
        write_line(std::cerr, "Server stderr: " + utf8_lossy(event->bytes));
        break;
      case shell::CommandEvent::Kind::Stdout:
        write_line(std::cout, "Server stdout: " + utf8_lossy(event->bytes));
        break;
      case shell::CommandEvent::Kind::Error:
        write_line(std::cerr, "Server error: " + event->bytes);
        clear_running_if_current(generation);
        break;
      case shell::CommandEvent::Kind::Terminated:
        write_line(std::cout, "Server terminated with status: " + describe_terminated(event->terminated));
        clear_running_if_current(generation);
        break;
    }
  }
}

namespace {

// The health polling after a launch: each attempt waits on a timer, then asks once.
class HealthPolling : public std::enable_shared_from_this<HealthPolling> {
 public:
  HealthPolling(asio::any_io_executor executor, std::unique_ptr<shell::Child> child, StartDone done)
      : timer_(std::move(executor)), child_(std::move(child)), done_(std::move(done)) {}

  void next_attempt() {
    if (++attempt_ > kHealthAttempts) {
      SERVER_RUNNING.store(false, std::memory_order_release);
      finish(shell::make_error("Server failed to start after maximum attempts"));
      return;
    }
    timer_.expires_after(kHealthInterval);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec) {  // the run time is shutting down
        self->finish(shell::make_error("Server failed to start after maximum attempts"));
        return;
      }
      if (sidecar_answers_health()) {
        SERVER_RUNNING.store(true, std::memory_order_release);
        self->finish({});
        return;
      }
      self->next_attempt();
    });
  }

 private:
  void finish(shell::Result<void> result) {
    // Letting go of the child closes the sidecar's stdin; the sidecar keeps running.
    child_.reset();
    StartDone done = std::move(done_);
    if (done) done(std::move(result));
  }

  asio::steady_timer timer_;
  std::unique_ptr<shell::Child> child_;
  StartDone done_;
  int attempt_ = 0;
};

}  // namespace

void start_server(shell::AppHandle& app, StartDone done) {
  if (SERVER_RUNNING.load(std::memory_order_acquire)) {
    if (sidecar_answers_health()) return done({});
    SERVER_RUNNING.store(false, std::memory_order_release);
  }

  if (is_port_in_use(SERVER_PORT)) {
    if (auto killed = kill_process_on_port(SERVER_PORT); !killed) return done(std::move(killed));
  }

  auto command = app.launcher().sidecar("server");
  if (!command) return done(shell::make_error("Failed to create sidecar command: " + command.error()));
  auto spawned = (*command)->spawn();
  if (!spawned) return done(shell::make_error("Failed to spawn server: " + spawned.error()));
  const uint64_t generation = SERVER_GENERATION.fetch_add(1, std::memory_order_acq_rel) + 1;
  // The monitor lives as long as the sidecar, which outlives the application's quit, so it
  // gets a detached thread of its own: on the worker pool it would hold a worker for good
  // and keep the pool's shutdown waiting.
  try {
    std::thread([events = spawned->events, generation] { monitor_server_output(events, generation); }).detach();
  } catch (const std::system_error& e) {
    std::cerr << ("Server error: cannot start the output monitor: " + std::string(e.what()) + "\n");
  }
  std::make_shared<HealthPolling>(app.runtime().executor(), std::move(spawned->child), std::move(done))
      ->next_attempt();
}

shell::Result<void> stop_server() {
  if (SERVER_RUNNING.load(std::memory_order_acquire) && is_port_in_use(SERVER_PORT)) {
    if (auto killed = kill_process_on_port(SERVER_PORT); !killed) return killed;
    SERVER_RUNNING.store(false, std::memory_order_release);
  }
  return {};
}

}  // namespace quorvanta
