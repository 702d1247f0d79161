#pragma once
// The one failure type of the sidecar's inner layers. Handlers turn it into the JSON error
// answer; it never leaves an HTTP handler.
#include <stdexcept>
#include <string>
#include <utility>

namespace sidecar {

class ApiError : public std::runtime_error {
public:
  ApiError(int status, const std::string &message, std::string reason = {})
      : std::runtime_error(message), status_(status), reason_(std::move(reason)) {}
  [[nodiscard]] int status() const noexcept { return status_; }
  // Google's status name for a failure Google answered ("FAILED_PRECONDITION", ...); empty
  // for the sidecar's own failures.
  [[nodiscard]] const std::string &reason() const noexcept { return reason_; }

private:
  int status_;
  std::string reason_;
};

[[noreturn]] inline void bad_request(const std::string &message) { throw ApiError(400, message); }

} // namespace sidecar
