#pragma once
// A registered service-account credential and the OAuth 2.0 access tokens made from it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "sidecar/transport.hpp"

namespace sidecar {

inline constexpr const char *kGoogleTokenUri = "https://oauth2.googleapis.com/token";
inline constexpr const char *kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";

struct Credential {
  std::string project_id;
  std::string client_email;
  std::string private_key; // PEM; never logged or sent anywhere but into the signer
  std::string private_key_id;
  std::string token_uri = kGoogleTokenUri;
};

// Reads either form the page sends: a whole service-account file or the four-member record.
// `project_id`, `client_email` and `private_key` must be texts; `token_uri`, when present,
// must be https (or http on the loopback interface, for local token endpoints).
// Throws ApiError(400) naming the member at fault.
Credential parse_credential(const nlohmann::json &body);

// True when the PEM text holds a private key OpenSSL can read.
bool private_key_is_readable(const std::string &pem);

// The signed JWT-bearer assertion (RS256) for the credential. Throws ApiError(400) when the
// key cannot be read.
std::string make_assertion(const Credential &credential, std::chrono::system_clock::time_point now);

// One cached access token per credential. Thread-safe: callers share one TokenSource; a
// refresh happens under its lock so concurrent calls wait for one token request.
class TokenSource {
public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  TokenSource(Credential credential, std::shared_ptr<Transport> transport,
              Clock clock = [] { return std::chrono::system_clock::now(); });

  // A token valid for at least five more minutes; `refresh` forces a new one (after a 401).
  // Throws ApiError(502) with the token endpoint's own message when the grant fails.
  std::string token(bool refresh = false);

private:
  Credential credential_;
  std::shared_ptr<Transport> transport_;
  Clock clock_;
  std::mutex mutex_;
  std::string token_;
  std::chrono::system_clock::time_point expiry_{};
};

} // namespace sidecar
