#pragma once
// One registered project's way to Google: the credential, its tokens, and the two REST APIs
// (or the emulators that stand in for them).
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sidecar/credential.hpp"
#include "sidecar/transport.hpp"

namespace sidecar {

// Where the APIs live. Each root is followed by "/v1/projects/...". An emulated API is
// reached with the emulators' admin token "owner" and no OAuth grant.
struct Endpoints {
  std::string firestore_root = "https://firestore.googleapis.com";
  bool firestore_emulated = false;
  std::string auth_root = "https://identitytoolkit.googleapis.com";
  bool auth_emulated = false;

  // FIRESTORE_EMULATOR_HOST and FIREBASE_AUTH_EMULATOR_HOST ("host:port"), when set,
  // replace the real APIs by plain HTTP to those hosts.
  static Endpoints from_environment();
  [[nodiscard]] bool all_emulated() const { return firestore_emulated && auth_emulated; }
};

class Upstream {
public:
  Upstream(Credential credential, const Endpoints &endpoints, std::shared_ptr<Transport> transport);

  [[nodiscard]] const Credential &credential() const { return credential_; }
  // "projects/<id>/databases/(default)/documents", the prefix of document names.
  [[nodiscard]] std::string documents_name() const;

  // Sends a JSON request to Firestore: `suffix` follows ".../documents" (for example
  // ":runQuery" or "/users/abc", already encoded). Answers the parsed body of a 2xx answer.
  // Throws ApiError: 400/404/409/429 as Google answered them, 502 for everything else, each
  // with Google's own message and status name (ApiError::reason). Thread-safe.
  nlohmann::json firestore(const std::string &method, const std::string &suffix, const nlohmann::json *body);
  // As `firestore`, handing the body of the 2xx answer to `sink` as it arrives.
  void firestore_streamed(const std::string &method, const std::string &suffix, const nlohmann::json *body,
                          const BodySink &sink);
  // The same for Identity Toolkit: `suffix` follows ".../v1/projects/<id>/" (e.g. "accounts:lookup").
  nlohmann::json identity(const std::string &method, const std::string &suffix, const nlohmann::json *body);

private:
  std::string call_text(bool emulated, const std::string &url, const std::string &method,
                        const std::optional<std::string> &body, const BodySink *sink = nullptr);
  [[nodiscard]] std::string firestore_url(const std::string &suffix) const;
  [[nodiscard]] std::optional<std::string> firestore_body(const nlohmann::json *body) const;
  nlohmann::json call(bool emulated, const std::string &url, const std::string &method,
                      const std::optional<std::string> &body);

  Credential credential_;
  Endpoints endpoints_;
  std::shared_ptr<Transport> transport_;
  std::unique_ptr<TokenSource> tokens_;
};

} // namespace sidecar
