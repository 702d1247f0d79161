#include "sidecar/upstream.hpp"

#include <cstdlib>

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
  if (!endpoints_.all_emulated()) tokens_ = std::make_unique<TokenSource>(credential_, transport_);
}

std::string Upstream::documents_name() const {
  return "projects/" + credential_.project_id + "/databases/(default)/documents";
}

std::string Upstream::firestore_url(const std::string &suffix) const {
  return endpoints_.firestore_root + "/v1/projects/" + encode_component(credential_.project_id) +
         "/databases/(default)/documents" + suffix;
}

json Upstream::firestore(const std::string &method, const std::string &suffix, const json *body) {
  return call(endpoints_.firestore_emulated, firestore_url(suffix), method, body);
}

void Upstream::firestore_streamed(const std::string &method, const std::string &suffix, const json *body,
                                  const BodySink &sink) {
  call_text(endpoints_.firestore_emulated, firestore_url(suffix), method, body, &sink);
}

json Upstream::identity(const std::string &method, const std::string &suffix, const json *body) {
  std::string url = endpoints_.auth_root + "/v1/projects/" + encode_component(credential_.project_id) + "/" + suffix;
  return call(endpoints_.auth_emulated, url, method, body);
}

json Upstream::call(bool emulated, const std::string &url, const std::string &method, const json *body) {
  std::string text = call_text(emulated, url, method, body);
  if (text.empty()) return json::object();
  json answer = json::parse(text, nullptr, false);
  if (answer.is_discarded()) throw ApiError(502, "Google answered with a body that is not JSON");
  return answer;
}

std::string Upstream::call_text(bool emulated, const std::string &url, const std::string &method, const json *body,
                                const BodySink *sink) {
  HttpRequest request{method, url, {{"Accept", "application/json"}}, {}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  HttpResponse response;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto authorised = request;
    authorised.headers.emplace_back("Authorization",
                                    "Bearer " + (emulated ? std::string("owner") : tokens_->token(attempt > 0)));
    response = sink ? transport_->send_streamed(authorised, *sink) : transport_->send(authorised);
    // A token revoked or expired early: one fresh grant, then the answer stands.
    if (response.status != 401 || emulated) break;
  }
  if (response.status < 200 || response.status > 299) {
    json answer = json::parse(response.body, nullptr, false);
    throw_upstream(response.status, google_message(answer, response.status), google_reason(answer));
  }
  return std::move(response.body);
}

} // namespace sidecar
