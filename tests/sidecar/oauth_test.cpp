// The JWT-bearer grant against a local token endpoint that checks the RS256 signature with
// the test key's public half, and a fake Firestore that demands the token it handed out.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "sidecar/api_error.hpp"
#include "sidecar/credential.hpp"
#include "sidecar/url.hpp"
#include "support.hpp"

namespace sidecar::testing {
namespace {

struct TestKey {
  EVP_PKEY *key = EVP_RSA_gen(2048);
  ~TestKey() { EVP_PKEY_free(key); }
  std::string pem() const {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, n);
    BIO_free(bio);
    return out;
  }
};

std::string unbase64url(const std::string &in) {
  std::string b64 = in;
  for (char &c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4) b64 += '=';
  std::string out((b64.size() / 4) * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return {};
  out.resize(n - (in.size() % 4 == 2 ? 2 : in.size() % 4 == 3 ? 1 : 0));
  return out;
}

bool verify_rs256(EVP_PKEY *key, const std::string &input, const std::string &signature) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char *>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// The token endpoint and the API on one local server.
class FakeGoogleServer {
public:
  explicit FakeGoogleServer(EVP_PKEY *trusted) : trusted_(trusted) {
    http_.Post("/token", [this](const httplib::Request &req, httplib::Response &res) { token(req, res); });
    http_.Post("[\\s\\S]*", [this](const httplib::Request &req, httplib::Response &res) {
      std::lock_guard lock(mutex_);
      if (req.get_header_value("Authorization") != "Bearer " + current_) {
        res.status = 401;
        res.set_content(R"({"error":{"code":401,"message":"Request had invalid authentication credentials."}})",
                        "application/json");
        return;
      }
      paths.push_back(req.path);
      res.set_content(R"({"collectionIds":["alpha","beta"]})", "application/json");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeGoogleServer() {
    http_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void revoke_tokens() {
    std::lock_guard lock(mutex_);
    current_ = "revoked";
  }
  std::atomic<int> grants{0};
  std::vector<std::string> paths;
  std::string last_failure;

private:
  void token(const httplib::Request &req, httplib::Response &res) {
    auto fail = [&](const std::string &why) {
      std::lock_guard lock(mutex_);
      last_failure = why;
      res.status = 400;
      res.set_content(json{{"error", "invalid_grant"}, {"error_description", why}}.dump(), "application/json");
    };
    if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded") return fail("content type");
    std::string grant, assertion;
    for (const auto &[k, v] : req.params) {
      if (k == "grant_type") grant = v;
      if (k == "assertion") assertion = v;
    }
    if (grant != "urn:ietf:params:oauth:grant-type:jwt-bearer") return fail("grant type " + grant);
    auto dot1 = assertion.find('.'), dot2 = assertion.rfind('.');
    if (dot1 == std::string::npos || dot1 == dot2) return fail("not a JWT");
    json header = json::parse(unbase64url(assertion.substr(0, dot1)), nullptr, false);
    json claims = json::parse(unbase64url(assertion.substr(dot1 + 1, dot2 - dot1 - 1)), nullptr, false);
    if (header != json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "test-key-1"}}) return fail("header " + header.dump());
    if (!verify_rs256(trusted_, assertion.substr(0, dot2), unbase64url(assertion.substr(dot2 + 1)))) {
      return fail("Invalid JWT Signature.");
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!claims.is_object() || claims["aud"] != base() + "/token" ||
        claims["scope"] != "https://www.googleapis.com/auth/cloud-platform" ||
        claims["iss"] != "tester@demo-oauth.iam.gserviceaccount.com" || !claims["iat"].is_number_integer() ||
        std::abs(claims["iat"].get<long long>() - now) > 60 || claims["exp"].get<long long>() - claims["iat"].get<long long>() > 3600) {
      return fail("claims " + claims.dump());
    }
    std::lock_guard lock(mutex_);
    current_ = "token-" + std::to_string(++grants);
    res.set_content(json{{"access_token", current_}, {"expires_in", 3599}, {"token_type", "Bearer"}}.dump(),
                    "application/json");
  }

  EVP_PKEY *trusted_;
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string current_ = "none yet";
};

class OAuth : public ::testing::Test {
protected:
  void SetUp() override {
    google = std::make_unique<FakeGoogleServer>(key.key);
    ServerOptions options;
    options.endpoints.firestore_root = google->base();
    options.endpoints.auth_root = google->base();
    options.access_log = &log;
    options.error_log = &log;
    sidecar = std::make_unique<LocalSidecar>(options);
    client = sidecar->client();
  }
  json credential(const std::string &pem) {
    json c = fake_credential("demo-oauth", pem);
    c["token_uri"] = google->base() + "/token";
    return c;
  }

  TestKey key;
  std::ostringstream log;
  std::unique_ptr<FakeGoogleServer> google;
  std::unique_ptr<LocalSidecar> sidecar;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(OAuth, SignedGrantGivesATokenThatIsCachedAndRenewedAfter401) {
  ASSERT_EQ(post(*client, "/register-project", credential(key.pem())).status, 200);
  auto first = get(*client, "/collections");
  ASSERT_EQ(first.status, 200) << first.body.dump() << " token endpoint said: " << google->last_failure;
  EXPECT_EQ(first.body, json::array({"alpha", "beta"}));
  EXPECT_EQ(get(*client, "/collections").status, 200);
  EXPECT_EQ(google->grants, 1) << "the token is reused while it is valid";

  google->revoke_tokens();
  EXPECT_EQ(get(*client, "/collections").status, 200);
  EXPECT_EQ(google->grants, 2) << "one new grant after a 401";
  EXPECT_EQ(google->paths.back(), "/v1/projects/demo-oauth/databases/(default)/documents:listCollectionIds");
}

TEST_F(OAuth, RefusedGrantIsAnUpstreamFailureWithGoogleText) {
  TestKey other;
  ASSERT_EQ(post(*client, "/register-project", credential(other.pem())).status, 200);
  auto a = get(*client, "/collections");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body["error"], "Token request failed with status 400: Invalid JWT Signature.");
  EXPECT_EQ(log.str().find("PRIVATE KEY"), std::string::npos);
}

TEST_F(OAuth, CredentialChecks) {
  EXPECT_EQ(post(*client, "/register-project", credential("not a key")).status, 400);
  json c = credential(key.pem());
  c["token_uri"] = "http://token.example/token";
  auto a = post(*client, "/register-project", c);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "Invalid service account: `token_uri` must be an https address");
  // Keys whose line breaks came as the two characters "\n" still sign.
  std::string pem = key.pem(), escaped;
  for (char ch : pem) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  ASSERT_EQ(post(*client, "/register-project", credential(escaped)).status, 200);
  EXPECT_EQ(get(*client, "/collections").status, 200);
}

// The signed assertion may travel in clear text only to this machine; the host that counts is
// the one curl connects to, whatever the text around it looks like.
TEST(Credential, TokenAddressIsHttpsOrLoopbackHttp) {
  struct Case {
    const char *uri;
    bool accepted;
  } cases[] = {
      {"https://oauth2.googleapis.com/token", true},
      {"HTTPS://token.example/t", true},
      {"http://127.0.0.1:8080/token", true},
      {"http://localhost/token", true},
      {"http://LocalHost:1/token", true},
      {"http://localhost:1@evil.example/token", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://localhost.evil.example/token", false},
      {"http://127.0.0.1.evil.example/token", false},
      {"http://evil.example/http://localhost/", false},
      {"http://evil.example#@localhost/", false},
      {"ftp://localhost/token", false},
      {"localhost/token", false},
      {"https://", false},
      {"not a url", false},
  };
  for (const auto &c : cases) {
    json body = fake_credential("demo");
    body["token_uri"] = c.uri;
    if (c.accepted) {
      EXPECT_EQ(parse_credential(body).token_uri, c.uri);
    } else {
      try {
        parse_credential(body);
        ADD_FAILURE() << c.uri << " was accepted";
      } catch (const ApiError &e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_STREQ(e.what(), "Invalid service account: `token_uri` must be an https address") << c.uri;
      }
    }
  }
}

// The cache by the clock: a token is renewed five minutes before it runs out.
class CountingTokens : public Transport {
public:
  int grants = 0;
  HttpResponse send(const HttpRequest &) override {
    ++grants;
    return {200, json{{"access_token", "t" + std::to_string(grants)}, {"expires_in", 3600}}.dump()};
  }
};

TEST(TokenSource, RenewsBeforeExpiry) {
  TestKey key;
  Credential c{"demo", "e@x", key.pem(), "k", "https://token.test"};
  auto transport = std::make_shared<CountingTokens>();
  auto now = std::chrono::system_clock::now();
  TokenSource tokens(c, transport, [&] { return now; });
  EXPECT_EQ(tokens.token(), "t1");
  now += std::chrono::minutes(54);
  EXPECT_EQ(tokens.token(), "t1");
  now += std::chrono::minutes(2); // 4 minutes left
  EXPECT_EQ(tokens.token(), "t2");
  EXPECT_EQ(tokens.token(true), "t3");
}

} // namespace
} // namespace sidecar::testing
