// A scriptable stand-in for the sidecar on 127.0.0.1:45565 that records every request.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds delay{0};
};

struct Recorded {
  std::string method;
  std::string target;  // as sent, still percent-encoded
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

class FakeSidecar {
 public:
  FakeSidecar();  // listening when the constructor returns; check bound()
  ~FakeSidecar();
  FakeSidecar(const FakeSidecar&) = delete;
  FakeSidecar& operator=(const FakeSidecar&) = delete;

  bool bound() const { return bound_; }
  // Answers `method` on `target` (exact, as sent) with `reply`. Unscripted requests get
  // 200 with {"status":"ok"}.
  void reply(const std::string& method, const std::string& target, Reply reply);
  std::vector<Recorded> requests() const;
  size_t count(const std::string& method, const std::string& target) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool bound_ = false;
};

}  // namespace testing_support
