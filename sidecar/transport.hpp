#pragma once
// The outgoing HTTP seam: Google's APIs and the emulators are reached only through a
// Transport, so tests can put a fake or a local server behind it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sidecar {

struct HttpRequest {
  std::string method; // "GET", "POST", "PATCH", "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class Transport {
public:
  virtual ~Transport() = default;
  // Thread-safe. Returns the answer whatever its status; throws ApiError(502) when no
  // answer arrives (the message names the host, never the request's headers or body).
  virtual HttpResponse send(const HttpRequest &request) = 0;
};

// libcurl behind the seam: one easy handle per thread, kept for connection reuse. Loopback
// addresses never go through a proxy from the environment.
std::shared_ptr<Transport> make_curl_transport();

} // namespace sidecar
