#pragma once
// Shared pieces of the sidecar suites: the emulators' addresses, an in-process sidecar on
// a free port, and a client for it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "sidecar/server.hpp"

namespace sidecar::testing {

using json = nlohmann::json;

struct EmulatorHosts {
  std::string firestore; // host:port
  std::string auth;      // host:port
};

// The running emulators: those of the ctest fixture (QUORVANTA_EMULATOR_STATE names its
// folder) or, when the binary runs on its own, a pair started for this process and stopped
// at exit. Aborts the test program with a message when they cannot be had: the suite never
// passes without them.
const EmulatorHosts &emulators();

// Endpoints that send both APIs to the emulators.
Endpoints emulator_endpoints();

// A sidecar serving on a free loopback port for the life of the object.
class LocalSidecar {
public:
  explicit LocalSidecar(ServerOptions options);
  ~LocalSidecar();
  [[nodiscard]] int port() const { return port_; }
  // A client with the Host header the page's requests carry.
  [[nodiscard]] std::unique_ptr<httplib::Client> client() const;

private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A credential record in the whole-file form, with a placeholder key (emulators ignore it).
json fake_credential(const std::string &project_id, const std::string &private_key = "unused");

// Percent-encodes one path segment, as the page does.
std::string seg(const std::string &text);

// An answer's text read as the page reads it: the integers its `bigIntegers` member lists
// become integers again, and the member goes. A listed place that holds no integer text
// fails the test.
json read_as_page(const std::string &text);

// The status and body of an answer, read as the page reads it (a failed request fails the
// test).
struct Answer {
  int status = 0;
  json body;
};
Answer get(httplib::Client &c, const std::string &path);
Answer post(httplib::Client &c, const std::string &path, const json &body);
Answer put(httplib::Client &c, const std::string &path, const json &body);
Answer del(httplib::Client &c, const std::string &path);

// A unique project id for one test, so parallel tests never share data.
std::string unique_project(const std::string &stem);

// A sidecar that talks to the emulators, with one fresh project registered for each test.
class EmulatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    ServerOptions options;
    options.endpoints = emulator_endpoints();
    options.access_log = &log;
    options.error_log = &log;
    sidecar = std::make_unique<LocalSidecar>(options);
    client = sidecar->client();
    project = unique_project(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(post(*client, "/register-project", fake_credential(project)).status, 200);
  }

  std::ostringstream log;
  std::unique_ptr<LocalSidecar> sidecar;
  std::unique_ptr<httplib::Client> client;
  std::string project;
};

} // namespace sidecar::testing
