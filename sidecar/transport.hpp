#pragma once
// The outgoing HTTP seam: Google's APIs and the emulators are reached only through a
// Transport, so tests can put a fake or a local server behind it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sidecar {

struct HttpRequest {
  std::string method; // "GET", "POST", "PATCH", "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Takes one piece of an answer's body as it arrives.
using BodySink = std::function<void(std::string_view)>;

struct HttpResponse {
  long status = 0;
  std::string body;
};

class Transport {
public:
  virtual ~Transport() = default;
  // Thread-safe. Returns the answer whatever its status; throws ApiError(502) when no whole
  // answer arrives, saying what happened and naming the host, never the request's headers or
  // body: "Could not reach <host>: ..." (no connection was made), "The answer from <host> broke
  // off: ..." (the connection ended before the answer had), "No answer from <host> within N
  // seconds" or "The answer from <host> did not end within N seconds" (the time limit ran
  // out), otherwise "The request to <host> failed: ...".
  virtual HttpResponse send(const HttpRequest &request) = 0;
  // As `send`, except that the body of a 2xx answer goes to `sink` piece by piece as it
  // arrives and the answer's `body` stays empty; other answers are collected as by `send`.
  // An exception from `sink` ends the transfer and is rethrown. The default hands the whole
  // collected body to `sink` at once.
  virtual HttpResponse send_streamed(const HttpRequest &request, const BodySink &sink);
};

// How long a transfer may take: to connect (TLS included), and in all.
struct TransportLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds whole{120000};
};

// libcurl behind the seam: one easy handle per thread, kept for connection reuse. Loopback
// addresses never go through a proxy from the environment.
std::shared_ptr<Transport> make_curl_transport(TransportLimits limits = {});

} // namespace sidecar
