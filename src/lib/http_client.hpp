// The backend's HTTP calls to the sidecar: one fresh libcurl handle per request, never a
// proxy, bounded waits.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace quorvanta {

inline constexpr const char* SERVER_URL = "http://127.0.0.1:45565";
inline constexpr uint16_t SERVER_PORT = 45565;

namespace http {

struct Response {
  long status = 0;
  // nullopt when the status arrived but the body could not be read; `body_error` says why.
  std::optional<std::string> body;
  std::string body_error;

  bool success() const { return status >= 200 && status <= 299; }
};

// A request that gets no answer (refused, timed out, broken before the status line) fails
// with the client's error text.
inline constexpr std::chrono::seconds kDefaultTimeout{60};

shell::Result<Response> get(const std::string& url, std::chrono::milliseconds timeout = kDefaultTimeout);
shell::Result<Response> del(const std::string& url, std::chrono::milliseconds timeout = kDefaultTimeout);
// POSTs `body` written as compact JSON with content type "application/json".
shell::Result<Response> post_json(const std::string& url, const nlohmann::json& body,
                                  std::chrono::milliseconds timeout = kDefaultTimeout);

}  // namespace http

// `text` percent-encoded as one path segment: everything but letters, digits, "-", "_" and
// "~" is encoded, "." too, so that "." and ".." can never be taken as path steps.
std::string encode_path_segment(std::string_view text);

}  // namespace quorvanta
