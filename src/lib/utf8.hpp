// UTF-8 checks for texts that come from files and child processes.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace quorvanta {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorvanta
