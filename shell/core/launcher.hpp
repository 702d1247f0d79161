// The launcher for executables shipped beside the application's own executable.
//
// Thread-safety: `sidecar` and `Command::spawn` may be called from any thread. Events are
// delivered on the channel in the order the child produced them; the channel closes after
// the Terminated event (or an Error that ends the watch) has been delivered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/result.hpp"

namespace shell {

struct TerminatedPayload {
  std::optional<int32_t> code;
  std::optional<int32_t> signal;
};

struct CommandEvent {
  enum class Kind { Stderr, Stdout, Error, Terminated };
  Kind kind;
  std::string bytes;           // Stderr/Stdout: one line with its line end; Error: the text
  TerminatedPayload terminated;  // Terminated only
};

// Receiving end of a child's event channel.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  // Blocks until the next event; nullopt once the channel is closed and drained.
  virtual std::optional<CommandEvent> receive() = 0;
};

// A spawned child. Dropping it releases the launcher's hold (the child's stdin is closed)
// but neither kills nor waits for the child.
class Child {
 public:
  virtual ~Child() = default;
  virtual int pid() const = 0;
};

struct Spawned {
  std::shared_ptr<EventChannel> events;
  std::unique_ptr<Child> child;
};

class Command {
 public:
  virtual ~Command() = default;
  // Starts the executable with no arguments, the application's environment and three pipes.
  virtual Result<Spawned> spawn() = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Forms the command for the shipped executable `name`, found in the folder of the running
  // executable. Fails when that folder cannot be determined.
  virtual Result<std::unique_ptr<Command>> sidecar(const std::string& name) = 0;
};

}  // namespace shell
