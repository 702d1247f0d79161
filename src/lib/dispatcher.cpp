#include "src/lib/dispatcher.hpp"

namespace quorvanta {

bool dispatch_command(shell::Invocation invocation) {
  (void)invocation;
  return false;
}

}  // namespace quorvanta
