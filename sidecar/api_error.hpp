#pragma once
// The one failure type of the sidecar's inner layers. Handlers turn it into the JSON error
// answer; it never leaves an HTTP handler.
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace sidecar {

class ApiError : public std::runtime_error {
public:
  ApiError(int status, const std::string &message, std::string reason = {}, nlohmann::json members = nullptr)
      : std::runtime_error(message), message_(message), status_(status), reason_(std::move(reason)),
        members_(std::move(members)) {}
  // The whole message, for the answer and the log. Ids and field names may hold a NUL, at
  // which `what()` stops.
  [[nodiscard]] const std::string &message() const noexcept { return message_; }
  [[nodiscard]] const char *what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] int status() const noexcept { return status_; }
  // Google's status name for a failure Google answered ("FAILED_PRECONDITION", ...); empty
  // for the sidecar's own failures.
  [[nodiscard]] const std::string &reason() const noexcept { return reason_; }
  // Further members of the error answer beside `error` (an object, or null for none), for a
  // failure the page must tell apart from others, e.g. {"exists": true}.
  [[nodiscard]] const nlohmann::json &members() const noexcept { return members_; }

protected:
  // For a failure whose message grows as it learns more, e.g. the place of a refused value.
  void set_message(std::string message) { message_ = std::move(message); }

private:
  std::string message_;
  int status_;
  std::string reason_;
  nlohmann::json members_;
};

[[noreturn]] inline void bad_request(const std::string &message) { throw ApiError(400, message); }

} // namespace sidecar
