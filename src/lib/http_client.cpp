/*
 * Sends HTTP requests to the sidecar, each through a fresh libcurl easy handle. get, del and
 * post_json all go through perform, which sets up the handle, runs the transfer synchronously on
 * the calling thread and gathers the body into a string. libcurl's global setup runs once per
 * process, before the first handle is made. A request that got a status line becomes a Response
 * even when reading its body then failed; only a request with no status at all becomes an error.
 * encode_path_segment is separate and percent-encodes text for use as one URL path segment.
 */
#include "src/lib/http_client.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace quorvanta {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl's write callback: appends each received chunk to the std::string given as
// CURLOPT_WRITEDATA. Returning the full byte count tells curl the chunk was taken; any other count
// would abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

shell::Result<http::Response> perform(const char* method, const std::string& url, const std::string* body,
                                      std::chrono::milliseconds timeout) {
  // curl_global_init is not thread-safe, so call_once runs it exactly once even when the first
  // requests start on several threads at the same time.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return shell::make_error("cannot create an HTTP client");
  // curl writes its detailed message here when it fails; zero-filling it means an empty first byte
  // shows that no message was written.
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string received;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which a multithreaded caller needs.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  // The bodies carry private keys: a proxy named in the environment must never see them.
  curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
  // Identifiers in the path are already one encoded segment each; curl must not fold
  // dot segments out of it.
  curl_easy_setopt(h.get(), CURLOPT_PATH_AS_IS, 1L);
  // Only plain http may be used, matching SERVER_URL.
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // `timeout` bounds the whole transfer, while connecting alone is capped at 5 s; with the default
  // 60 s, an unreachable host still fails after 5 s.
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method);
  // CUSTOMREQUEST supplies the method word, and for GET, HTTPGET is set as well so curl sends no
  // body.
  if (std::string_view(method) == "GET") curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);

  curl_slist* raw_headers = nullptr;
  if (body) {
    raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
    // Without this curl waits a second for "100 Continue" before sending a larger body.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    // POSTFIELDS does not copy the data, so `body` must stay alive until curl_easy_perform
    // returns; post_json's local `text` does. The explicit size spares curl a strlen.
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  // The unique_ptr frees the header list on every return path; it is null when there is no body.
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);
  if (headers) curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(h.get());
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  // curl's detailed message is preferred over the generic text for the result code.
  const std::string error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  // Status 0 means no status line arrived, so the transfer's error becomes the failure. A transfer
  // that reported success without a status gets a message of its own.
  if (status == 0) return shell::make_error(rc == CURLE_OK ? "no status in the answer" : error);
  http::Response response;
  response.status = status;
  // When the status arrived but the transfer then failed, for example because the timeout cut the
  // body off, the status is kept, `body` stays nullopt and body_error gives the reason.
  if (rc == CURLE_OK) {
    response.body = std::move(received);
  } else {
    response.body_error = error;
  }
  return response;
}

}  // namespace

namespace http {

shell::Result<Response> get(const std::string& url, std::chrono::milliseconds timeout) {
  return perform("GET", url, nullptr, timeout);
}

shell::Result<Response> del(const std::string& url, std::chrono::milliseconds timeout) {
  return perform("DELETE", url, nullptr, timeout);
}

shell::Result<Response> post_json(const std::string& url, const nlohmann::json& body,
                                  std::chrono::milliseconds timeout) {
  std::string text;
  try {
    // dump throws a type_error when a string holds invalid UTF-8; the catch turns that into an
    // error result.
    text = body.dump();
  } catch (const nlohmann::json::exception& e) {
    return shell::make_error(e.what());
  }
  return perform("POST", url, &text, timeout);
}

}  // namespace http

// Each byte outside the unreserved set becomes %XX, in uppercase hex of its unsigned value:
// "a.b/c" gives "a%2Eb%2Fc", and the UTF-8 bytes C3 A9 give "%C3%A9". Empty text gives an empty
// segment.
std::string encode_path_segment(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The unsigned cast makes bytes at or above 0x80 index `hex` with their real value rather than
    // as a negative char.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
        c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0xf];
    }
  }
  return out;
}

}  // namespace quorvanta
