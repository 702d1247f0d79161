#pragma once
// The one failure type of the sidecar's inner layers. Handlers turn it into the JSON error
// answer; it never leaves an HTTP handler.
#include <stdexcept>
#include <string>

namespace sidecar {

class ApiError : public std::runtime_error {
public:
  ApiError(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
  [[nodiscard]] int status() const noexcept { return status_; }

private:
  int status_;
};

[[noreturn]] inline void bad_request(const std::string &message) { throw ApiError(400, message); }

} // namespace sidecar
