/*
 * Finds or starts the Firestore and Auth emulators the suites run against, runs a sidecar server
 * in this process on a loopback port, and supplies HTTP helpers that read answers the way the page
 * does. emulators() runs locate() once. locate() either reads the env file in a folder a fixture
 * names, or makes a temporary folder, starts the emulator script there and arranges for it to be
 * stopped at exit. emulator_endpoints and EmulatorTest build on those hosts. get, post, put and
 * del all pass their result through answer_of and read_as_page, which turns the texts listed in
 * `bigIntegers` back into integers.
 */
#include "support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "sidecar/url.hpp"

namespace sidecar::testing {
namespace {

// Set only when locate starts the emulators itself; stop_started treats an empty value as nothing
// to stop, so emulators a fixture provides are left running.
std::string started_state_dir;

// Runs the script's stop command on the folder and then deletes the folder; the result of the
// command is ignored, so the folder is removed even when stopping fails.
void stop_started() {
  if (started_state_dir.empty()) return;
  std::string command = std::string("bash '") + SIDECAR_EMULATOR_SCRIPT + "' stop '" + started_state_dir + "'";
  (void)std::system(command.c_str());
  std::filesystem::remove_all(started_state_dir);
}

// Aborting fails the whole binary instead of one test, since no test in the suite can pass without
// the emulators.
[[noreturn]] void give_up(const std::string &why) {
  std::cerr << "\n*** Sidecar emulator suite cannot run: " << why << "\n" << std::endl;
  std::abort();
}

// Reads KEY=VALUE lines: lines without '=' are skipped, the value is everything after the first
// '=', and a repeated key overwrites the earlier value. Both hosts must end up non-empty, or the
// run is given up.
EmulatorHosts read_env_file(const std::string &path) {
  std::ifstream in(path);
  if (!in) give_up("no emulator environment file at " + path + " (did the emulators start?)");
  EmulatorHosts hosts;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "FIRESTORE_EMULATOR_HOST") hosts.firestore = value;
    if (key == "FIREBASE_AUTH_EMULATOR_HOST") hosts.auth = value;
  }
  if (hosts.firestore.empty() || hosts.auth.empty()) give_up(path + " does not name both emulators");
  return hosts;
}

EmulatorHosts locate() {
  // A non-empty variable means the emulators are already running; only their env file is read, and
  // nothing is stopped at exit.
  if (const char *state = std::getenv("QUORVANTA_EMULATOR_STATE"); state && *state) {
    return read_env_file(std::string(state) + "/env");
  }
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array and
  // not a string literal.
  char pattern[] = "/tmp/quorvanta-emulators-XXXXXX";
  if (!mkdtemp(pattern)) give_up("cannot create a state folder");
  started_state_dir = pattern;
  // Once the folder name is known, the script's stop command and the removal of the folder run
  // when the process exits normally.
  std::atexit(stop_started);
  std::string command = std::string("bash '") + SIDECAR_EMULATOR_SCRIPT + "' start '" + started_state_dir + "' >/dev/null";
  if (std::system(command.c_str()) != 0) give_up("tests/support/firebase-emulators.sh start failed (see above)");
  return read_env_file(started_state_dir + "/env");
}

} // namespace

const EmulatorHosts &emulators() {
  // A function-local static is initialised once, even across threads, so every test in the process
  // shares the same emulators.
  static const EmulatorHosts hosts = locate();
  return hosts;
}

Endpoints emulator_endpoints() {
  const auto &hosts = emulators();
  Endpoints e;
  e.firestore_root = "http://" + hosts.firestore;
  e.firestore_emulated = true;
  // The emulator serves the Identity Toolkit API under this path prefix after its host:port, so
  // paths built for the real API reach the emulator unchanged.
  e.auth_root = "http://" + hosts.auth + "/identitytoolkit.googleapis.com";
  e.auth_emulated = true;
  return e;
}

LocalSidecar::LocalSidecar(ServerOptions options) {
  // Port 0 lets the system pick a free port. bind() runs before the thread starts, so port()
  // already holds the real port when the probe below uses it.
  options.port = 0;
  server_ = std::make_unique<Server>(std::move(options));
  if (!server_->bind()) throw std::runtime_error("cannot bind a loopback port");
  port_ = server_->port();
  // run() serves on this thread until stop() is called; the destructor calls stop() first and then
  // joins.
  thread_ = std::thread([this] { server_->run(); });
  // Ready once it answers.
  httplib::Client probe("127.0.0.1", port_);
  // Up to 200 tries 10 ms apart, about two seconds in all. Any answer ends the wait, whatever its
  // status; only a failed connection retries.
  for (int i = 0; i < 200; ++i) {
    if (auto r = probe.Get("/health")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the in-process sidecar did not answer");
}

LocalSidecar::~LocalSidecar() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<httplib::Client> LocalSidecar::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // Read timeout of 60 seconds and 0 microseconds, so slow emulator queries do not count as failed
  // requests.
  c->set_read_timeout(60, 0);
  return c;
}

json fake_credential(const std::string &project_id, const std::string &private_key) {
  return {{"type", "service_account"},
          {"project_id", project_id},
          {"private_key_id", "test-key-1"},
          {"private_key", private_key},
          {"client_email", "tester@" + project_id + ".iam.gserviceaccount.com"},
          {"client_id", "1234"}};
}

std::string seg(const std::string &text) { return encode_component(text); }

// Parses with exceptions off: text that is not JSON becomes a discarded value and is returned as
// it is, and answer_of reports it. Each listed path is walked step by step, with numbers indexing
// lists and strings naming object members, and every step is checked against the node it is
// applied to.
json read_as_page(const std::string &text) {
  json answer = json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("bigIntegers")) return answer;
  for (const json &path : answer["bigIntegers"]) {
    json *at = &answer;
    for (const json &step : path) {
      if (step.is_number() && at->is_array() && step.get<std::size_t>() < at->size()) {
        at = &(*at)[step.get<std::size_t>()];
      } else if (step.is_string() && at->is_object() && at->contains(step.get<std::string>())) {
        at = &(*at)[step.get<std::string>()];
      } else {
        ADD_FAILURE() << "listed path leads nowhere: " << path.dump();
        at = nullptr;
        break;
      }
    }
    if (!at) continue;
    if (!at->is_string()) {
      ADD_FAILURE() << "listed path is not an integer text: " << path.dump();
      continue;
    }
    // The listed value is the integer's decimal text. Parsed as JSON, a negative text becomes a
    // signed integer and a non-negative one an unsigned integer. Digits too large for 64 bits
    // become a float, which the check below reports.
    const std::string digits = at->get<std::string>();
    *at = json::parse(digits); // nlohmann keeps all 64 bits
    if (!at->is_number_integer() && !at->is_number_unsigned()) ADD_FAILURE() << "not an integer: " << digits;
  }
  // Erased only after the loop, because the loop iterates over this member.
  answer.erase("bigIntegers");
  return answer;
}

namespace {
Answer answer_of(const httplib::Result &r, const std::string &what) {
  if (!r) {
    ADD_FAILURE() << what << ": no answer (" << httplib::to_string(r.error()) << ")";
    // A default Answer has status 0 and a null body, so status checks in the test fail as well.
    return {};
  }
  Answer a{r->status, read_as_page(r->body)};
  if (a.body.is_discarded()) ADD_FAILURE() << what << ": body is not JSON: " << r->body;
  return a;
}
} // namespace

Answer get(httplib::Client &c, const std::string &path) { return answer_of(c.Get(path), "GET " + path); }
Answer post(httplib::Client &c, const std::string &path, const json &body) {
  return answer_of(c.Post(path, body.dump(), "application/json"), "POST " + path);
}
Answer put(httplib::Client &c, const std::string &path, const json &body) {
  return answer_of(c.Put(path, body.dump(), "application/json"), "PUT " + path);
}
Answer del(httplib::Client &c, const std::string &path) { return answer_of(c.Delete(path), "DELETE " + path); }

std::string unique_project(const std::string &stem) {
  static std::atomic<int> counter{0};
  // For example, stem "My Test", process 42 and counter 0 give "demo-My Test-42-0", which the loop
  // turns into "demo-my-test-42-0". The atomic counter keeps ids distinct across threads, and the
  // process id keeps them distinct across processes.
  std::string id = "demo-" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  for (char &ch : id) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') ch = '-';
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return id;
}

} // namespace sidecar::testing
