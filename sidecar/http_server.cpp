#include "sidecar/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

namespace sidecar {
namespace {

using Clock = std::chrono::steady_clock;

// Room for a request's head beside its body.
constexpr size_t kHeadBytes = 64 * 1024;

// Waits in short slices so that a stopped server lets go of its waiting connections at once;
// a socket that is ready is used even then, so that answers under way still go out.
bool wait_for(socket_t sock, short events, Clock::time_point until, const std::atomic<socket_t> &listener) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (listener == INVALID_SOCKET) return false;
  }
}

void address_of(socket_t sock, bool peer, std::string &ip, int &port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr *>(&address), &size)
                : ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &size);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto *in = reinterpret_cast<sockaddr_in *>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto *in = reinterpret_cast<sockaddr_in6 *>(&address);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

// One request's reading and writing on a connection. Reads are buffered as the library's own
// stream does: its line reader asks for one byte at a time.
class LimitedStream : public httplib::Stream {
public:
  LimitedStream(socket_t sock, const ConnectionLimits &limits, const std::atomic<socket_t> &listener, size_t most_bytes)
      : sock_(sock), limits_(limits), listener_(listener), deadline_(Clock::now() + limits.request),
        bytes_left_(most_bytes) {}

  bool is_readable() const override { return off_ < size_ || wait_for(sock_, POLLIN, read_until(), listener_); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, Clock::now() + limits_.idle, listener_); }

  ssize_t read(char *ptr, size_t size) override {
    // The library keeps a request line or header line whole however long it gets.
    if (bytes_left_ == 0) {
      cut_off_ = true;
      return -1;
    }
    ssize_t n = buffered_read(ptr, std::min(size, bytes_left_));
    if (n > 0) bytes_left_ -= static_cast<size_t>(n);
    return n;
  }

  ssize_t write(const char *ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string &ip, int &port) const override { address_of(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

  // True once a read ran out of time or bytes: the library answers that with an error and
  // would then wait for another request on the same connection.
  [[nodiscard]] bool cut_off() const { return cut_off_; }

private:
  ssize_t buffered_read(char *ptr, size_t size) {
    if (off_ < size_) {
      size_t n = std::min(size, size_ - off_);
      std::memcpy(ptr, buffer_.data() + off_, n);
      off_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!wait_for(sock_, POLLIN, read_until(), listener_)) {
      cut_off_ = true;
      return -1;
    }
    if (size >= buffer_.size()) return receive(ptr, size);
    ssize_t n = receive(buffer_.data(), buffer_.size());
    if (n <= 0) return n;
    size_t given = std::min(size, static_cast<size_t>(n));
    std::memcpy(ptr, buffer_.data(), given);
    off_ = given;
    size_ = static_cast<size_t>(n);
    return static_cast<ssize_t>(given);
  }

  Clock::time_point read_until() const { return std::min(deadline_, Clock::now() + limits_.idle); }
  ssize_t receive(char *ptr, size_t size) {
    ssize_t n;
    do {
      n = ::recv(sock_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  socket_t sock_;
  const ConnectionLimits &limits_;
  const std::atomic<socket_t> &listener_;
  Clock::time_point deadline_;
  std::array<char, 4096> buffer_{};
  size_t off_ = 0, size_ = 0;
  size_t bytes_left_;
  bool cut_off_ = false;
};

} // namespace

size_t HttpServer::most_bytes() const {
  // A body over the limit is still read to its end, up to twice the limit, so that the client
  // sees the error answer rather than a connection reset while it is still sending.
  const size_t most = std::numeric_limits<size_t>::max();
  if (payload_max_length_ > (most - kHeadBytes) / 2) return most;
  return 2 * payload_max_length_ + kHeadBytes;
}

void HttpServer::widen_backlog() {
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    if (!wait_for(sock, POLLIN, Clock::now() + limits_.idle, svr_sock_)) break;
    LimitedStream stream(sock, limits_, svr_sock_, most_bytes());
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed || stream.cut_off()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

} // namespace sidecar
