// Runs a system tool (lsof, kill) found on PATH as a child process and collects its output.
//
// Thread-safety: may be called from any thread; blocks the caller until the tool has ended.
#pragma once

#include <string>
#include <vector>

#include "shell/core/result.hpp"

namespace quorvanta {

struct ToolOutput {
  std::string out;
  std::string err;
  int status = 0;  // as waitpid gives it
};

// `argv[0]` is looked up on PATH; stdin is /dev/null. Fails with the system's error text
// when the tool cannot be started (for example when it is not installed).
shell::Result<ToolOutput> run_system_tool(const std::vector<std::string>& argv);

}  // namespace quorvanta
