#include "sidecar/transport.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "sidecar/api_error.hpp"

namespace sidecar {
namespace {

struct EasyHandle {
  CURL *handle = curl_easy_init();
  EasyHandle() = default;
  EasyHandle(const EasyHandle &) = delete;
  EasyHandle &operator=(const EasyHandle &) = delete;
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct HeaderList {
  curl_slist *list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList &) = delete;
  HeaderList &operator=(const HeaderList &) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string &line) {
    if (auto *next = curl_slist_append(list, line.c_str())) list = next;
  }
};

bool success(long status) { return status >= 200 && status <= 299; }

// Where the body of one transfer goes: to the sink once the status says success, else into
// the answer for the error message.
struct BodyTarget {
  CURL *curl;
  std::string *body;
  const BodySink *sink;
  long status = 0;
  std::exception_ptr failure;
};

size_t collect(char *data, size_t size, size_t count, void *user) {
  auto *target = static_cast<BodyTarget *>(user);
  const size_t bytes = size * count;
  if (target->sink && target->status == 0) curl_easy_getinfo(target->curl, CURLINFO_RESPONSE_CODE, &target->status);
  if (!target->sink || !success(target->status)) {
    target->body->append(data, bytes);
    return bytes;
  }
  // An exception must not unwind through libcurl; returning less than given aborts the
  // transfer, and send_streamed rethrows.
  try {
    (*target->sink)(std::string_view(data, bytes));
  } catch (...) {
    target->failure = std::current_exception();
    return 0;
  }
  return bytes;
}

std::string host_of(const std::string &url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return url.substr(start, url.find('/', start) - start);
}

// "120 seconds", "1 second", "0.5 seconds".
std::string seconds_text(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  if (ms == 1000) return "1 second";
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld seconds", ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%g seconds", static_cast<double>(ms) / 1000);
  }
  return text;
}

// A failed transfer in words that say what happened: whether the host was reached at all,
// and whether its answer began.
ApiError transfer_failure(CURL *curl, CURLcode code, const std::string &host, const TransportLimits &limits) {
  const std::string detail = curl_easy_strerror(code);
  switch (code) {
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
    return ApiError(502, "Could not reach " + host + ": " + detail);
  case CURLE_PARTIAL_FILE:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_HTTP2_STREAM:
    return ApiError(502, "The answer from " + host + " broke off: " + detail);
  case CURLE_OPERATION_TIMEDOUT: {
    // Until the request could go out (connection and TLS made), the connect limit applied.
    curl_off_t ready = 0;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (ready == 0) return ApiError(502, "Could not reach " + host + ": no connection within " + seconds_text(limits.connect));
    if (status != 0) return ApiError(502, "The answer from " + host + " did not end within " + seconds_text(limits.whole));
    return ApiError(502, "No answer from " + host + " within " + seconds_text(limits.whole));
  }
  default:
    return ApiError(502, "The request to " + host + " failed: " + detail);
  }
}

class CurlTransport final : public Transport {
public:
  explicit CurlTransport(TransportLimits limits) : limits_(limits) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  HttpResponse send(const HttpRequest &request) override { return perform(request, nullptr); }
  HttpResponse send_streamed(const HttpRequest &request, const BodySink &sink) override { return perform(request, &sink); }

private:
  HttpResponse perform(const HttpRequest &request, const BodySink *sink) {
    // An easy handle serves one request at a time but may move between threads. Handles
    // return to a pool, most recently used first, so requests reuse warm connections
    // whichever server thread they run on.
    std::unique_ptr<EasyHandle> easy = take();
    CURL *curl = easy->handle;
    if (!curl) throw ApiError(502, "Could not create an HTTP client");
    struct Return {
      CurlTransport *self;
      std::unique_ptr<EasyHandle> &easy;
      ~Return() { self->give_back(std::move(easy)); }
    } give_back_on_exit{this, easy};
    curl_easy_reset(curl);

    HttpResponse response;
    HeaderList headers;
    for (const auto &[name, value] : request.headers) headers.add(name + ": " + value);
    // Without this curl waits a second for "100 Continue" before sending a larger body.
    headers.add("Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (!request.body.empty() || request.method == "POST" || request.method == "PATCH") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    BodyTarget target{curl, &response.body, sink, 0, nullptr};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    // A streamed answer is a large one: larger pieces cost the sink less per byte.
    if (sink) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.whole.count()));
    // Google compresses its answers on request, which pays over the internet; the
    // emulator answers plainly either way.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);

    CURLcode code = curl_easy_perform(curl);
    // The handle keeps pointers into this call's header list; drop them before it goes.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (target.failure) std::rethrow_exception(target.failure);
    if (code != CURLE_OK) throw transfer_failure(curl, code, host_of(request.url), limits_);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

  std::unique_ptr<EasyHandle> take() {
    std::lock_guard lock(mutex_);
    if (pool_.empty()) return std::make_unique<EasyHandle>();
    auto easy = std::move(pool_.back());
    pool_.pop_back();
    return easy;
  }
  void give_back(std::unique_ptr<EasyHandle> easy) {
    if (!easy || !easy->handle) return;
    std::lock_guard lock(mutex_);
    if (pool_.size() < 64) pool_.push_back(std::move(easy));
  }

  const TransportLimits limits_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<EasyHandle>> pool_;
};

} // namespace

HttpResponse Transport::send_streamed(const HttpRequest &request, const BodySink &sink) {
  HttpResponse response = send(request);
  if (success(response.status)) {
    sink(response.body);
    response.body.clear();
  }
  return response;
}

std::shared_ptr<Transport> make_curl_transport(TransportLimits limits) { return std::make_shared<CurlTransport>(limits); }

} // namespace sidecar
