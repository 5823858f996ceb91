#include "platform/tundevice/network_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tundevice/default_interface_tracker.h"

namespace platform::tundevice {

namespace {

class LinuxNetworkMonitor final : public NetworkMonitor {
 public:
  explicit LinuxNetworkMonitor(std::string device) : default_(std::move(device)) {}
  ~LinuxNetworkMonitor() override { Close(); }

  std::string Start(Callback callback) override {
    netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlink_ < 0) return std::string("open netlink: ") + std::strerror(errno);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
      const std::string e = std::string("bind netlink: ") + std::strerror(errno);
      Close();
      return e;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      const std::string e = std::string("eventfd: ") + std::strerror(errno);
      Close();
      return e;
    }
    default_.Read();
    callback_ = std::move(callback);
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  std::string DefaultInterface() const override { return default_.Last(); }

  void Close() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof(one));
      thread_.join();
    }
    for (int* fd : {&netlink_, &wake_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  void Run() {
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      pollfd fds[2] = {{netlink_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      bool links_changed = false;
      // Drains every waiting message: one look at the routes serves a burst of them.
      for (;;) {
        const ssize_t n = ::recv(netlink_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
          // ENOBUFS: messages were dropped, so a link may have changed unseen.
          if (errno == ENOBUFS) links_changed = true;
          if (errno == EINTR || errno == ENOBUFS) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          return;  // the socket is broken; waiting on it again would spin
        }
        size_t left = static_cast<size_t>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
          if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) links_changed = true;
        }
      }
      if (auto event = default_.ReadAfterChange(links_changed)) callback_(*event);
    }
  }

  DefaultInterfaceTracker default_;
  int netlink_ = -1;
  int wake_ = -1;
  Callback callback_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NetworkMonitor> NewNetworkMonitor(std::string device) {
  return std::make_unique<LinuxNetworkMonitor>(std::move(device));
}

}  // namespace platform::tundevice
