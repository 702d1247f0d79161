/*
 * Reads a service account's JSON key into a Credential, signs an RS256 JWT assertion with its
 * private key, and trades that assertion at the token address for an OAuth access token.
 * parse_credential checks the members and the token address; make_assertion loads the PEM key
 * through OpenSSL, builds header and claims and signs them. TokenSource::token caches the token
 * under a mutex and asks again only when told to refresh or when the token is within five minutes
 * of expiring. Unreadable keys and members throw ApiError 400; failed token requests throw 502.
 */
#include "sidecar/credential.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <strings.h>

#include <memory>
#include <vector>

#include "sidecar/api_error.hpp"
#include "sidecar/url.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

// Absent and null count alike: an error for a required member, empty text for an optional one; any
// other non-string type is refused.
std::string text_member(const json &body, const char *name, bool required) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) {
    if (required) bad_request(std::string("Invalid service account: missing field `") + name + "`");
    return {};
  }
  if (!it->is_string()) bad_request(std::string("Invalid service account: field `") + name + "` must be a string");
  return it->get<std::string>();
}

// The address is read the way the transport will read it, so that what is checked is the host
// curl connects to: "http://localhost:1@evil.example/" names evil.example, with user info.
bool token_address_allowed(const std::string &uri) {
  // The unique_ptr frees the URL handle on every return; text curl cannot parse is refused.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, uri.c_str(), 0) != CURLUE_OK) return false;
  // Copies one part of the parsed URL, giving empty text when the part is absent; curl_free
  // accepts null.
  auto part = [&](CURLUPart which) {
    char *text = nullptr;
    std::string out;
    if (curl_url_get(url.get(), which, &text, 0) == CURLUE_OK && text) out = text;
    curl_free(text);
    return out;
  };
  const std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST);
  if (host.empty()) return false;
  // Over https any host is accepted; both scheme comparisons ignore case.
  if (strcasecmp(scheme.c_str(), "https") == 0) return true;
  // Plain HTTP carries the signed assertion in clear text: only to this machine.
  return strcasecmp(scheme.c_str(), "http") == 0 && (host == "127.0.0.1" || strcasecmp(host.c_str(), "localhost") == 0);
}

// Unpadded base64url: each 3 bytes give 4 characters, and a tail of 1 or 2 bytes gives 2 or 3
// characters with no '='. For "ab" (0x61 0x62), v is 0x616200, whose 6-bit groups 24, 22 and 8
// give "YWI".
std::string base64url(const unsigned char *data, size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to whole groups of four, slightly more than unpadded output needs.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    unsigned v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  if (i + 1 == size) {
    unsigned v = data[i] << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
  } else if (i + 2 == size) {
    unsigned v = data[i] << 16 | data[i + 1] << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
  }
  return out;
}

std::string base64url(const std::string &text) {
  return base64url(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

// Keys pasted through some tools arrive with the two characters "\n" for each line break.
std::string normalised_pem(const std::string &pem) {
  // Text that already holds a real line break is kept as it is; only a key with none has its
  // backslash-n pairs turned into line breaks.
  if (pem.find('\n') != std::string::npos) return pem;
  std::string out;
  for (size_t i = 0; i < pem.size(); ++i) {
    if (pem[i] == '\\' && i + 1 < pem.size() && pem[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += pem[i];
    }
  }
  return out;
}

// Owns the parsed key and frees it on destruction; key stays null when the buffer or the PEM read
// fails.
struct PKey {
  EVP_PKEY *key = nullptr;
  explicit PKey(const std::string &pem) {
    std::string text = normalised_pem(pem);
    // The memory BIO reads `text` in place, which is why it is freed before `text` goes out of
    // scope.
    BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio) {
      key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
    }
  }
  PKey(const PKey &) = delete;
  PKey &operator=(const PKey &) = delete;
  ~PKey() { EVP_PKEY_free(key); }
};

} // namespace

Credential parse_credential(const json &body) {
  if (!body.is_object()) bad_request("Invalid service account: expected a JSON object");
  Credential c;
  c.project_id = text_member(body, "project_id", true);
  c.client_email = text_member(body, "client_email", true);
  c.private_key = text_member(body, "private_key", true);
  c.private_key_id = text_member(body, "private_key_id", false);
  // token_uri is replaced only when given and allowed; otherwise the Credential keeps the value it
  // starts with.
  std::string uri = text_member(body, "token_uri", false);
  if (!uri.empty()) {
    if (!token_address_allowed(uri)) {
      bad_request("Invalid service account: `token_uri` must be an https address");
    }
    c.token_uri = uri;
  }
  checked_segment(c.project_id, "project_id");
  // text_member accepts an empty string, so an empty client_email is refused here.
  if (c.client_email.empty()) bad_request("Invalid service account: `client_email` must not be empty");
  return c;
}

// Parses the key only to learn whether OpenSSL can read it; the key is freed at once.
bool private_key_is_readable(const std::string &pem) { return PKey(pem).key != nullptr; }

std::string make_assertion(const Credential &credential, std::chrono::system_clock::time_point now) {
  PKey key(credential.private_key);
  if (!key.key) bad_request("Invalid service account: `private_key` is not a readable private key");

  json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!credential.private_key_id.empty()) header["kid"] = credential.private_key_id;
  // The assertion lasts one hour from `now`: iat 1000000000 gives exp 1000003600. kid is added
  // only when the key id is known.
  auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  json claims = {{"iss", credential.client_email},
                 {"scope", kCloudPlatformScope},
                 {"aud", credential.token_uri},
                 {"iat", iat},
                 {"exp", iat + 3600}};
  // Header and claims are joined by a dot; the signature is appended after another dot.
  std::string signing_input = base64url(header.dump()) + "." + base64url(claims.dump());

  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  std::vector<unsigned char> signature;
  size_t length = 0;
  // The first EVP_DigestSign, with a null buffer, only reports the largest signature length; the
  // second signs and may report a shorter length, hence the resize after it.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(signing_input.data()),
                           signing_input.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, signature.data(), &length,
                        reinterpret_cast<const unsigned char *>(signing_input.data()), signing_input.size()) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  // Any failure in setting up or signing is refused as 400, after the context is freed.
  if (!ok) bad_request("Invalid service account: the private key cannot sign (RS256 needs an RSA key)");
  return signing_input + "." + base64url(signature.data(), signature.size());
}

TokenSource::TokenSource(Credential credential, std::shared_ptr<Transport> transport, Clock clock)
    : credential_(std::move(credential)), transport_(std::move(transport)), clock_(std::move(clock)) {}

std::string TokenSource::token(bool refresh) {
  // The mutex is held for the whole exchange, so concurrent callers wait for one request instead
  // of each asking for a token.
  std::lock_guard lock(mutex_);
  auto now = clock_();
  // Google's own libraries renew a few minutes early; a token never runs out mid-request.
  if (!refresh && !token_.empty() && now + std::chrono::minutes(5) < expiry_) return token_;

  // The form body carries the grant type and a freshly signed assertion, both percent-encoded.
  HttpRequest request{"POST", credential_.token_uri,
                      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                      "grant_type=" + encode_component("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                          "&assertion=" + encode_component(make_assertion(credential_, now))};
  HttpResponse response = transport_->send(request);
  // Parsed without throwing: a non-JSON body becomes a discarded value that the checks below
  // handle.
  json answer = json::parse(response.body, nullptr, false);
  if (response.status < 200 || response.status > 299) {
    std::string message = "Token request failed with status " + std::to_string(response.status);
    // error_description is preferred over error when the body gives both.
    if (answer.is_object()) {
      if (auto d = answer.find("error_description"); d != answer.end() && d->is_string()) {
        message += ": " + d->get<std::string>();
      } else if (auto e = answer.find("error"); e != answer.end() && e->is_string()) {
        message += ": " + e->get<std::string>();
      }
    }
    throw ApiError(502, message);
  }
  if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string()) {
    throw ApiError(502, "Token endpoint answered without an access token");
  }
  token_ = answer["access_token"].get<std::string>();
  // Without a numeric expires_in the token is taken to last 3600 seconds, counted from the time
  // read before the request was sent.
  long long lifetime = 3600;
  if (auto e = answer.find("expires_in"); e != answer.end() && e->is_number()) lifetime = e->get<long long>();
  expiry_ = now + std::chrono::seconds(lifetime);
  return token_;
}

} // namespace sidecar
