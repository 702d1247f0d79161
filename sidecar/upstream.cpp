/*
 * Sends JSON calls for one project to Firestore and Identity Toolkit, or to their emulators, and
 * turns Google's failure answers into ApiError. The public calls build the address from the
 * endpoint root and the encoded project id and serialise the body. `call` parses what `call_text`
 * returns, and `call_text` adds the bearer header, sends through the shared Transport and maps any
 * non-2xx status through `throw_upstream`. Emulated calls carry the fixed token "owner"; a
 * TokenSource is made only when at least one API is real. Firestore bodies bound for the emulator
 * pass through `emulator_doubles` first.
 */
#include "sidecar/upstream.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "sidecar/api_error.hpp"
#include "sidecar/url.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

std::string emulator_root(const char *value) {
  std::string host = value;
  for (const char *scheme : {"http://", "https://"}) {
    if (host.rfind(scheme, 0) == 0) host = host.substr(std::string(scheme).size());
  }
  while (!host.empty() && host.back() == '/') host.pop_back();
  return "http://" + host;
}

// Google's failure answers: {"error":{"code","message","status"}}, sometimes a list of them,
// and the token endpoint's {"error":"...","error_description":"..."}.
std::string google_message(const json &answer, long status) {
  // Descends to the first element of a list, then to its "error" member. A non-empty "message"
  // string wins; a string "error" (the token form) is used as it is. A body that did not parse is
  // a discarded value, which matches none of these, so it ends in the status text.
  const json *error = &answer;
  if (error->is_array() && !error->empty()) error = &(*error)[0];
  if (error->is_object() && error->contains("error")) error = &(*error)["error"];
  if (error->is_object()) {
    if (auto m = error->find("message"); m != error->end() && m->is_string() && !m->get<std::string>().empty()) {
      return m->get<std::string>();
    }
  }
  if (error->is_string()) return error->get<std::string>();
  return "Google answered with status " + std::to_string(status);
}

// Uses the same descent; answers the "status" string such as "ABORTED", or empty when it is
// missing or not a string.
std::string google_reason(const json &answer) {
  const json *error = &answer;
  if (error->is_array() && !error->empty()) error = &(*error)[0];
  if (error->is_object() && error->contains("error")) error = &(*error)["error"];
  if (error->is_object()) {
    if (auto s = error->find("status"); s != error->end() && s->is_string()) return s->get<std::string>();
  }
  return {};
}

[[noreturn]] void throw_upstream(long status, const std::string &message, const std::string &reason) {
  // Identity Toolkit says USER_NOT_FOUND with 400; for the page that is "no such user".
  if (message.rfind("USER_NOT_FOUND", 0) == 0) throw ApiError(404, "There is no user record corresponding to the provided identifier.");
  // Only these four statuses reach the page unchanged. Any other, such as a 401 left after the
  // retry, 403 or 503, becomes 502 and keeps Google's message and reason.
  switch (status) {
  case 400:
  case 404:
  case 409:
  case 429:
    throw ApiError(static_cast<int>(status), message, reason);
  default:
    throw ApiError(502, message, reason);
  }
}

// The emulator reads a double through Java's BigDecimal, which has no negative zero, so
// "-0.0" arrives as 0.0. A negative number too small for a double underflows to -0.0 on the
// way and keeps its sign. Only the emulator gets this spelling; Google's own reader keeps the
// sign of "-0.0". The pattern cannot occur inside a JSON text, where quotes are escaped.
std::string emulator_doubles(std::string text) {
  // The match relies on the compact form that dump() produces without indent, with no space after
  // the colon.
  static constexpr std::string_view zero = "\"doubleValue\":-0.0";
  for (size_t at = text.find(zero); at != std::string::npos; at = text.find(zero, at + 1)) {
    const size_t end = at + zero.size();
    // A delimiter must follow, so a longer number such as -0.05, which also starts with "-0.0", is
    // left alone.
    if (end < text.size() && (text[end] == ',' || text[end] == '}' || text[end] == ']')) {
      text.replace(at, zero.size(), "\"doubleValue\":-1e-400");
    }
  }
  return text;
}

} // namespace

Endpoints Endpoints::from_environment() {
  Endpoints e;
  if (const char *fs = std::getenv("FIRESTORE_EMULATOR_HOST"); fs && *fs) {
    e.firestore_root = emulator_root(fs);
    e.firestore_emulated = true;
  }
  if (const char *auth = std::getenv("FIREBASE_AUTH_EMULATOR_HOST"); auth && *auth) {
    e.auth_root = emulator_root(auth) + "/identitytoolkit.googleapis.com";
    e.auth_emulated = true;
  }
  return e;
}

Upstream::Upstream(Credential credential, const Endpoints &endpoints, std::shared_ptr<Transport> transport)
    : credential_(std::move(credential)), endpoints_(endpoints), transport_(std::move(transport)) {
  // `call_text` dereferences `tokens_` only for a non-emulated call, and such a call exists only
  // when this branch has run.
  if (!endpoints_.all_emulated()) tokens_ = std::make_unique<TokenSource>(credential_, transport_);
}

std::string Upstream::documents_name() const {
  return "projects/" + credential_.project_id + "/databases/(default)/documents";
}

// For project "my-app" and suffix ":runQuery" this gives root +
// "/v1/projects/my-app/databases/(default)/documents:runQuery". Only the project id is encoded
// here; the caller encodes the suffix.
std::string Upstream::firestore_url(const std::string &suffix) const {
  return endpoints_.firestore_root + "/v1/projects/" + encode_component(credential_.project_id) +
         "/databases/(default)/documents" + suffix;
}

// A null body means no request body and no Content-Type header.
std::optional<std::string> Upstream::firestore_body(const json *body) const {
  if (!body) return std::nullopt;
  return endpoints_.firestore_emulated ? emulator_doubles(body->dump()) : body->dump();
}

json Upstream::firestore(const std::string &method, const std::string &suffix, const json *body) {
  return call(endpoints_.firestore_emulated, firestore_url(suffix), method, firestore_body(body));
}

void Upstream::firestore_streamed(const std::string &method, const std::string &suffix, const json *body,
                                  const BodySink &sink) {
  call_text(endpoints_.firestore_emulated, firestore_url(suffix), method, firestore_body(body), &sink);
}

json Upstream::identity(const std::string &method, const std::string &suffix, const json *body) {
  std::string url = endpoints_.auth_root + "/v1/projects/" + encode_component(credential_.project_id) + "/" + suffix;
  // Identity bodies go out as dumped, without the emulator's double rewrite.
  return call(endpoints_.auth_emulated, url, method, body ? std::optional(body->dump()) : std::nullopt);
}

json Upstream::call(bool emulated, const std::string &url, const std::string &method,
                    const std::optional<std::string> &body) {
  std::string text = call_text(emulated, url, method, body);
  // An empty 2xx body, as from a DELETE, is answered as {}.
  if (text.empty()) return json::object();
  // Parses without exceptions, so a non-JSON 2xx body becomes a 502 rather than a parse error.
  json answer = json::parse(text, nullptr, false);
  if (answer.is_discarded()) throw ApiError(502, "Google answered with a body that is not JSON");
  return answer;
}

std::string Upstream::call_text(bool emulated, const std::string &url, const std::string &method,
                                const std::optional<std::string> &body, const BodySink *sink) {
  HttpRequest request{method, url, {{"Accept", "application/json"}}, {}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  HttpResponse response;
  // Sends at most twice. Only a 401 from a real API leads to the second send, which asks the
  // TokenSource for a fresh token (`token(true)`).
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Copied on each attempt, so the second attempt does not carry two Authorization headers.
    auto authorised = request;
    authorised.headers.emplace_back("Authorization",
                                    "Bearer " + (emulated ? std::string("owner") : tokens_->token(attempt > 0)));
    // A streamed 401 is collected into `body` and not given to the sink, so a retry never feeds
    // the sink twice. On streamed success `body` stays empty and the caller receives "".
    response = sink ? transport_->send_streamed(authorised, *sink) : transport_->send(authorised);
    // A token revoked or expired early: one fresh grant, then the answer stands.
    if (response.status != 401 || emulated) break;
  }
  if (response.status < 200 || response.status > 299) {
    // A non-JSON error body yields "Google answered with status N" and an empty reason.
    json answer = json::parse(response.body, nullptr, false);
    throw_upstream(response.status, google_message(answer, response.status), google_reason(answer));
  }
  return std::move(response.body);
}

} // namespace sidecar
