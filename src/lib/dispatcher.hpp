// The command handler that the shell calls for every page call that is not one of its own
// plugin commands.
//
// Thread-safety: may be called from any thread; it never blocks and never waits for the
// command it starts.
#pragma once

#include "shell/core/invocation.hpp"

namespace quorvanta {

// Answers true when `invocation.command` is exactly one of the eight commands; the command
// then runs as its own task on `invocation.app->runtime()` and settles the responder once.
// Answers false otherwise and leaves the responder untouched (the shell rejects the call
// with "Command <name> not found").
bool dispatch_command(shell::Invocation invocation);

}  // namespace quorvanta
