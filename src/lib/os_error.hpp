// System error texts in one form for every message that carries one.
#pragma once

#include <string>

namespace quorvanta {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace quorvanta
