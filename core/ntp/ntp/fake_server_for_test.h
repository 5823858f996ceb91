#pragma once
// An SNTP server for tests on 127.0.0.1 (a port of its own): its clock is the system clock
// moved by a skew, or stands still at one time; it can answer late, and counts the requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ntp/ntp/packet.h"

namespace tarsel::ntp::ntp::testing {

class FakeSntpServer {
 public:
  explicit FakeSntpServer(std::chrono::nanoseconds skew) : skew_(skew) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    timeval wait{0, 50000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeSntpServer() { Close(); }
  FakeSntpServer(const FakeSntpServer&) = delete;
  FakeSntpServer& operator=(const FakeSntpServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Requests() const { return requests_.load(); }
  // Both server times of every reply are `t`.
  void StandStillAt(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mu_);
    still_ = t;
  }
  // Requests are read and counted but never answered.
  void Silence() { silent_ = true; }
  // Closes the port: later requests are refused.
  void Close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void Serve() {
    while (!stop_) {
      uint8_t request[512];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      const ssize_t n =
          ::recvfrom(fd_, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 48) continue;
      ++requests_;
      if (silent_) continue;
      Timestamp now;
      {
        std::lock_guard lock(mu_);
        now = ToTimestamp(
            still_ ? *still_
                   : std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(skew_));
      }
      uint8_t reply[48] = {0x24, 2};
      for (int i = 0; i < 8; ++i) {
        reply[24 + i] = request[40 + i];
        reply[32 + i] = reply[40 + i] = static_cast<uint8_t>(now >> (56 - 8 * i));
      }
      ::sendto(fd_, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  const std::chrono::nanoseconds skew_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::optional<std::chrono::system_clock::time_point> still_;
  std::thread thread_;
};

}  // namespace tarsel::ntp::ntp::testing
