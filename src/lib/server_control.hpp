// Starting, watching and stopping the sidecar server, which the backend knows only by its
// port and by whether it has seen it answer.
//
// Thread-safety: every function may be called from any thread. `stop_server` and
// `kill_process_on_port` block the calling thread (child processes, a 500 ms pause);
// `monitor_server_output` blocks until its channel closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/core/app_handle.hpp"
#include "shell/core/launcher.hpp"
#include "shell/core/result.hpp"

namespace quorvanta {

// Whether the sidecar is taken to be running: set only after a health answer during a
// start. Read with acquire, written with release ordering.
extern std::atomic<bool> SERVER_RUNNING;

// Counts launches. A monitor clears SERVER_RUNNING only while its own launch is the
// latest, so the end of a replaced sidecar never hides the one that replaced it.
extern std::atomic<uint64_t> SERVER_GENERATION;

// Whether `lsof -i :<port>` lists anything. A missing lsof counts as a free port.
bool is_port_in_use(uint16_t port);

// Kills with signal 9 every process that listens on `port`, except this process; waits
// 500 ms after a kill. Failures: "Failed to execute lsof: ...", "Failed to kill process: ...".
shell::Result<void> kill_process_on_port(uint16_t port);

// Makes sure a sidecar runs and answers, then calls `done` once, on a worker of
// `app.runtime()`. Failures: those of kill_process_on_port, "Failed to create sidecar
// command: ...", "Failed to spawn server: ...", "Server failed to start after maximum
// attempts". The port check, the kill and the launch block the calling worker; the
// one-second waits between health checks are timers and hold no worker. `app` must live
// until `done` has been called.
using StartDone = std::function<void(shell::Result<void>)>;
void start_server(shell::AppHandle& app, StartDone done);

// Kills the sidecar when it is taken to run. Failure: that of kill_process_on_port.
shell::Result<void> stop_server();

// Echoes the sidecar's output ("Server stdout: ", "Server stderr: ") and its end until the
// channel closes. `generation` is the launch's value of SERVER_GENERATION.
void monitor_server_output(std::shared_ptr<shell::EventChannel> events, uint64_t generation);

// "TerminatedPayload { code: None, signal: Some(9) }".
std::string describe_terminated(const shell::TerminatedPayload& payload);

}  // namespace quorvanta
