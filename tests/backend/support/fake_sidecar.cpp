#include "tests/backend/support/fake_sidecar.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include <httplib.h>

namespace testing_support {

struct FakeSidecar::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Reply> replies;
  std::vector<Recorded> requests;

  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply r{200, R"({"status":"ok"})", {}};
    {
      std::lock_guard lock(mutex);
      Recorded rec{req.method, req.target, req.body, {}};
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        rec.headers[lower] = value;
      }
      requests.push_back(std::move(rec));
      if (auto it = replies.find({req.method, req.target}); it != replies.end()) r = it->second;
    }
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    res.status = r.status;
    res.set_content(r.body, "application/json");
  }
};

FakeSidecar::FakeSidecar() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A stub sidecar of an earlier test may still be letting go of the port.
  for (int attempt = 0; attempt < 50 && !bound_; ++attempt) {
    bound_ = impl_->server.bind_to_port("127.0.0.1", 45565);
    if (!bound_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (bound_) {
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the destructor waiting.
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeSidecar::~FakeSidecar() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeSidecar::reply(const std::string& method, const std::string& target, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[{method, target}] = std::move(reply);
}

std::vector<Recorded> FakeSidecar::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

size_t FakeSidecar::count(const std::string& method, const std::string& target) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const Recorded& r) {
    return r.method == method && r.target == target;
  }));
}

}  // namespace testing_support
