// The sidecar under clients that misbehave at the connection level: bodies in every framing,
// body-less requests, and many idle or slow connections held open at once; and the outgoing
// transport under a host that misbehaves: refuses, breaks off or keeps silent.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "sidecar/api_error.hpp"
#include "sidecar/connection_pool.hpp"
#include "sidecar/transport.hpp"
#include "support.hpp"

namespace sidecar::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Google as a counter of what reached it.
class CountingGoogle : public Transport {
public:
  HttpResponse send(const HttpRequest &request) override {
    std::lock_guard lock(mutex);
    bodies.push_back(request.body);
    // A save's read finds no document there.
    return {200, request.url.ends_with(":batchGet") ? R"([{"missing":"d"}])" : "{}"};
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex);
    return bodies;
  }
  std::mutex mutex;
  std::vector<std::string> bodies;
};

// A plain TCP connection to the sidecar, for what an HTTP client library would not send.
class RawConnection {
public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection &) = delete;
  RawConnection &operator=(const RawConnection &) = delete;

  [[nodiscard]] bool connected() const { return connected_; }

  bool send(const std::string &data) {
    for (size_t done = 0; done < data.size();) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The status and body of the next answer; status 0 when none came within `wait`.
  std::pair<int, std::string> answer(milliseconds wait = milliseconds(5000)) {
    auto until = Clock::now() + wait;
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(until)) return {0, ""};
    }
    std::string head = buffer_.substr(0, head_end);
    size_t length = 0;
    if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (buffer_.size() < head_end + 4 + length) {
      if (!receive(until)) return {0, ""};
    }
    std::string body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return {std::stoi(head.substr(9, 3)), body};
  }

  // True when the sidecar closes the connection within `wait` (whatever it sent before).
  bool closed_within(milliseconds wait) {
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
    }
    return false;
  }

private:
  bool receive(Clock::time_point until) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

std::string chunked(const std::string &body, size_t piece) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += piece) {
    std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class SidecarConnections : public ::testing::Test {
protected:
  void SetUp() override {
    google = std::make_shared<CountingGoogle>();
    ServerOptions options;
    options.endpoints.firestore_root = "https://fs.test";
    options.endpoints.firestore_emulated = true;
    options.endpoints.auth_root = "https://auth.test";
    options.endpoints.auth_emulated = true;
    options.transport = google;
    options.max_body_bytes = 64 * 1024;
    options.limits.idle = milliseconds(1000);
    options.limits.request = milliseconds(2000);
    options.access_log = &log;
    options.error_log = &log;
    sidecar = std::make_unique<LocalSidecar>(options);
    client = sidecar->client();
    ASSERT_EQ(post(*client, "/register-project", fake_credential("demo-a")).status, 200);
  }
  std::string head(const char *method, const char *path, const std::string &more = "") const {
    return std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(sidecar->port()) +
           "\r\nContent-Type: application/json\r\n" + more + "\r\n";
  }

  std::ostringstream log;
  std::shared_ptr<CountingGoogle> google;
  std::unique_ptr<LocalSidecar> sidecar;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(SidecarConnections, ChunkedBodiesAreReadAndHeldToTheLimit) {
  RawConnection c(sidecar->port());
  ASSERT_TRUE(c.connected());
  const std::string small = R"({"text":")" + std::string(5000, 'x') + R"("})";
  ASSERT_TRUE(c.send(head("PUT", "/documents/c/d", "Transfer-Encoding: chunked\r\n") + chunked(small, 1000)));
  auto [status, body] = c.answer();
  EXPECT_EQ(status, 200) << body;
  // A save reads the stored document first, commits the write, and reads it back.
  ASSERT_EQ(google->sent().size(), 3u);
  EXPECT_NE(google->sent()[1].find(std::string(5000, 'x')), std::string::npos);

  const std::string big = R"({"text":")" + std::string(100 * 1024, 'x') + R"("})";
  ASSERT_TRUE(c.send(head("PUT", "/documents/c/d", "Transfer-Encoding: chunked\r\n") + chunked(big, 16384)));
  std::tie(status, body) = c.answer();
  EXPECT_EQ(status, 413);
  EXPECT_EQ(json::parse(body)["error"], "Request body too large");
  EXPECT_EQ(google->sent().size(), 3u);

  // The rest of the refused body was not taken for a request: the connection goes on.
  ASSERT_TRUE(c.send(head("GET", "/health")));
  std::tie(status, body) = c.answer();
  EXPECT_EQ(status, 200) << body;
}

TEST_F(SidecarConnections, EndlessRequestsAreCutOffByTheirSize) {
  // Far beyond any body the limit admits, sent as fast as the sidecar reads: what ends these
  // is their size, well before the time a request may take.
  const std::string flood(4 << 20, 'x');
  const std::string starts[] = {
      "GET /" + flood,
      head("GET", "/health").substr(0, 30) + "X-Long: " + flood,
      head("PUT", "/documents/c/d", "Transfer-Encoding: chunked\r\n") + chunked(flood, 65536),
      head("PUT", "/documents/c/d", "Content-Length: 999999999999\r\n") + flood,
  };
  for (const auto &start : starts) {
    RawConnection c(sidecar->port());
    auto started = Clock::now();
    std::thread sender([&] { c.send(start); });
    EXPECT_TRUE(c.closed_within(milliseconds(1500))) << start.substr(0, 40);
    sender.join();
    EXPECT_LT(Clock::now() - started, milliseconds(1500));
    EXPECT_EQ(get(*client, "/health").status, 200);
  }
  EXPECT_EQ(google->sent().size(), 0u);
}

TEST_F(SidecarConnections, CompressedBodiesAreHeldToTheLimitOnceInflated) {
  // A megabyte of one letter is a few kilobytes compressed, well under the limit.
  client->set_compress(true);
  auto r = client->Put("/documents/c/d", R"({"text":")" + std::string(1 << 20, 'x') + R"("})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413) << r->body;
  EXPECT_TRUE(google->sent().empty());
  auto fits = client->Put("/documents/c/d", R"({"text":"compressed"})", "application/json");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200) << fits->body;
}

TEST_F(SidecarConnections, BodilessWritesAreRefusedAtOnce) {
  for (const char *method : {"POST", "PUT"}) {
    RawConnection c(sidecar->port());
    auto started = Clock::now();
    ASSERT_TRUE(c.send(head(method, method[1] == 'O' ? "/query/c" : "/documents/c/d")));
    auto [status, body] = c.answer(milliseconds(900));
    EXPECT_EQ(status, 411) << method;
    EXPECT_EQ(json::parse(body.empty() ? "{}" : body)["error"], "The request needs a Content-Length header");
    EXPECT_LT(Clock::now() - started, milliseconds(900));
  }
  // A DELETE needs no body.
  RawConnection c(sidecar->port());
  ASSERT_TRUE(c.send(head("DELETE", "/documents/c/d")));
  EXPECT_EQ(c.answer(milliseconds(900)).first, 200);
}

TEST_F(SidecarConnections, HealthAnswersWhileManyIdleAndSlowConnectionsAreHeld) {
  // More connections than the threads kept ready, half silent, half sending a request one
  // byte at a time, each byte well within the wait for a single read.
  std::vector<std::unique_ptr<RawConnection>> idle, slow;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawConnection>(sidecar->port()));
    slow.push_back(std::make_unique<RawConnection>(sidecar->port()));
    ASSERT_TRUE(idle.back()->connected() && slow.back()->connected());
    slow.back()->send("GET /health HTTP/1.1\r\nX-Slow: ");
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (auto &c : slow) c->send("x");
      std::this_thread::sleep_for(milliseconds(300));
    }
  });
  auto held_since = Clock::now();
  milliseconds worst{0};
  while (Clock::now() - held_since < milliseconds(1800)) {
    RawConnection probe(sidecar->port());
    auto started = Clock::now();
    ASSERT_TRUE(probe.send(head("GET", "/health")));
    auto [status, body] = probe.answer(milliseconds(2000));
    worst = std::max(worst, std::chrono::duration_cast<milliseconds>(Clock::now() - started));
    EXPECT_EQ(status, 200);
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_LT(worst, milliseconds(2000));

  // Silent ones go after the idle wait; dribbling ones once their request has taken too long.
  int idle_closed = 0, slow_closed = 0;
  for (auto &c : idle) idle_closed += c->closed_within(milliseconds(1500)) ? 1 : 0;
  for (auto &c : slow) slow_closed += c->closed_within(milliseconds(2500)) ? 1 : 0;
  done = true;
  dribble.join();
  EXPECT_EQ(idle_closed, 100);
  EXPECT_EQ(slow_closed, 100);
}

TEST(ConnectionPool, GrowsWhileBusyAndShrinksBackWhenIdle) {
  ConnectionPool pool(2, 8, milliseconds(200));
  EXPECT_EQ(pool.threads(), 2u);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  for (int i = 0; i < 12; ++i) {
    pool.enqueue([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return running == 8; }));
  }
  EXPECT_EQ(pool.threads(), 8u) << "bounded";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return running == 12; })) << "queued jobs run";
  }
  auto until = Clock::now() + std::chrono::seconds(5);
  while (pool.threads() > 2 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(pool.threads(), 2u);

  std::atomic<int> after{0};
  for (int i = 0; i < 5; ++i) pool.enqueue([&] { ++after; });
  pool.shutdown();
  EXPECT_EQ(after, 5) << "shutdown runs what was queued";
  EXPECT_EQ(pool.threads(), 0u);
}

// A loopback host that reads one request's head on each connection it accepts, then does
// what the test says with the connection.
class MisbehavingHost {
public:
  explicit MisbehavingHost(std::function<void(int)> behave) : behave_(std::move(behave)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return; // the listener was shut down
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        behave_(fd);
        ::close(fd);
      }
    });
  }
  ~MisbehavingHost() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  MisbehavingHost(const MisbehavingHost &) = delete;
  MisbehavingHost &operator=(const MisbehavingHost &) = delete;

  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Keeps the connection open until the client lets go of it.
  static void until_closed(int fd) {
    char chunk[256];
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
  }

private:
  std::function<void(int)> behave_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void say(int fd, const std::string &text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

std::string failure_of(Transport &transport, const std::string &host) {
  try {
    transport.send({"GET", "http://" + host + "/v1/x", {}, ""});
  } catch (const ApiError &e) {
    EXPECT_EQ(e.status(), 502);
    return e.message();
  }
  return "(an answer)";
}

// A failed transfer says whether the host was reached, whether its answer broke off, or
// whether the time ran out, and with which limit.
TEST(CurlTransport, SaysWhatHappenedWhenNoWholeAnswerArrives) {
  const TransportLimits limits{milliseconds(5000), milliseconds(300)};
  struct Case {
    const char *name;
    std::function<void(int)> behave;
    std::string message; // the message begins so, ":" then curl's own words; whole otherwise
  } cases[] = {
      {"closes after the head",
       [](int fd) { say(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"); },
       "The answer from {} broke off:"},
      {"closes without a word", [](int) {}, "The answer from {} broke off:"},
      {"keeps silent", MisbehavingHost::until_closed, "No answer from {} within 0.3 seconds"},
      {"stalls in the body",
       [](int fd) {
         say(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
         MisbehavingHost::until_closed(fd);
       },
       "The answer from {} did not end within 0.3 seconds"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MisbehavingHost google(c.behave);
    std::string expected = c.message;
    expected.replace(expected.find("{}"), 2, google.host());
    auto transport = make_curl_transport(limits);
    const std::string message = failure_of(*transport, google.host());
    if (expected.back() == ':') {
      EXPECT_EQ(message.substr(0, expected.size() + 1), expected + ' ') << message;
      EXPECT_GT(message.size(), expected.size() + 1) << message;
    } else {
      EXPECT_EQ(message, expected);
    }
  }
  // Nobody listens on a port just let go of.
  std::string host;
  { host = MisbehavingHost([](int) {}).host(); }
  auto transport = make_curl_transport(limits);
  const std::string message = failure_of(*transport, host);
  EXPECT_EQ(message.rfind("Could not reach " + host + ": ", 0), 0u) << message;
}

} // namespace
} // namespace sidecar::testing
