#include "support/gost_relay_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace nerovik::testing {

struct GostRelayServer::State {
  GostRelayServerOptions options;
  int listener = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;
  std::vector<std::vector<uint8_t>> requests;
  std::vector<std::thread> workers;
};

namespace {

bool ReadExact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// host and port of an address feature's data; false when it is malformed.
bool DecodeAddr(const std::vector<uint8_t>& d, std::string* host, uint16_t* port) {
  if (d.empty()) return false;
  size_t at = 1;
  char text[INET6_ADDRSTRLEN] = {};
  if (d[0] == 0x01 && d.size() == 7) {
    inet_ntop(AF_INET, d.data() + 1, text, sizeof text);
    *host = text;
    at = 5;
  } else if (d[0] == 0x04 && d.size() == 19) {
    inet_ntop(AF_INET6, d.data() + 1, text, sizeof text);
    *host = text;
    at = 17;
  } else if (d[0] == 0x03 && d.size() >= 2 && d.size() == size_t{d[1]} + 4) {
    *host = std::string(d.begin() + 2, d.begin() + 2 + d[1]);
    at = 2 + d[1];
  } else {
    return false;
  }
  *port = static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
  return true;
}

int Connect(const std::string& host, uint16_t port, int type) {
  addrinfo hints{};
  hints.ai_socktype = type;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, 0);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

void JoinStreams(int a, int b) {
  std::vector<uint8_t> buf(32 * 1024);
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, 30000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      if (n <= 0) return;
      if (!WriteAll(fds[1 - i].fd, buf.data(), static_cast<size_t>(n))) return;
    }
  }
}

void JoinDatagrams(int stream, int udp) {
  std::vector<uint8_t> buf(65536 + 2);
  pollfd fds[2] = {{stream, POLLIN, 0}, {udp, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, 30000) <= 0) return;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t len[2];
      if (!ReadExact(stream, len, 2)) return;
      const size_t n = size_t{len[0]} << 8 | len[1];
      if (!ReadExact(stream, buf.data(), n)) return;
      (void)send(udp, buf.data(), n, 0);
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = recv(udp, buf.data() + 2, 65536, 0);
      if (n < 0) return;
      buf[0] = static_cast<uint8_t>(n >> 8);
      buf[1] = static_cast<uint8_t>(n);
      if (!WriteAll(stream, buf.data(), static_cast<size_t>(n) + 2)) return;
    }
  }
}

void Serve(GostRelayServer::State* s, int fd) {
  uint8_t head[4];
  if (!ReadExact(fd, head, 4)) return;
  const size_t total = size_t{head[2]} << 8 | head[3];
  std::vector<uint8_t> features(total);
  if (!ReadExact(fd, features.data(), total)) return;
  {
    std::vector<uint8_t> request(head, head + 4);
    request.insert(request.end(), features.begin(), features.end());
    std::lock_guard lock(s->mu);
    s->requests.push_back(std::move(request));
  }
  std::string user, pass, host;
  uint16_t port = 0, network = 0;
  bool has_addr = false, bad = head[0] != 0x01;
  for (size_t at = 0; at + 3 <= features.size();) {
    const uint8_t type = features[at];
    const size_t len = size_t{features[at + 1]} << 8 | features[at + 2];
    if (at + 3 + len > features.size()) {
      bad = true;
      break;
    }
    const std::vector<uint8_t> data(features.begin() + static_cast<long>(at + 3),
                                    features.begin() + static_cast<long>(at + 3 + len));
    at += 3 + len;
    if (type == 0x01 && !data.empty() && data.size() >= size_t{data[0]} + 2) {
      user.assign(data.begin() + 1, data.begin() + 1 + data[0]);
      const size_t p = 1 + data[0];
      pass.assign(data.begin() + static_cast<long>(p + 1), data.end());
    } else if (type == 0x02) {
      has_addr = DecodeAddr(data, &host, &port);
      bad = bad || !has_addr;
    } else if (type == 0x04 && data.size() == 2) {
      network = static_cast<uint16_t>(data[0] << 8 | data[1]);
    }
  }
  auto answer = [&](uint8_t status) {
    std::vector<uint8_t> reply = {0x01, status, 0, 0};
    if (status == 0) {
      reply[2] = static_cast<uint8_t>(s->options.reply_features.size() >> 8);
      reply[3] = static_cast<uint8_t>(s->options.reply_features.size());
      reply.insert(reply.end(), s->options.reply_features.begin(), s->options.reply_features.end());
    }
    return WriteAll(fd, reply.data(), reply.size());
  };
  if (bad) {
    answer(0x01);
    return;
  }
  const bool auth = !s->options.username.empty() || !s->options.password.empty();
  if (auth && (user != s->options.username || pass != s->options.password)) {
    answer(0x02);
    return;
  }
  if (!has_addr) {
    const std::string& f = s->options.forward_to;
    const size_t colon = f.rfind(':');
    if (colon == std::string::npos) {
      answer(0x01);
      return;
    }
    host = f.substr(0, colon);
    port = static_cast<uint16_t>(std::stoi(f.substr(colon + 1)));
  }
  const bool udp = head[1] == 0x81 || network == 1;
  const int target = Connect(host, port, udp ? SOCK_DGRAM : SOCK_STREAM);
  if (target < 0) {
    answer(0x06);
    return;
  }
  if (answer(0x00)) {
    if (udp) {
      JoinDatagrams(fd, target);
    } else {
      JoinStreams(fd, target);
    }
  }
  close(target);
}

}  // namespace

GostRelayServer::GostRelayServer(GostRelayServerOptions options)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(state_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(state_->listener, 64);
  socklen_t len = sizeof addr;
  getsockname(state_->listener, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->port = ntohs(addr.sin_port);
  State* s = state_.get();
  state_->acceptor = std::thread([s] {
    for (;;) {
      const int fd = accept(s->listener, nullptr, nullptr);
      if (fd < 0 || s->stopping.load()) {
        if (fd >= 0) close(fd);
        return;
      }
      std::lock_guard lock(s->mu);
      s->workers.emplace_back([s, fd] {
        Serve(s, fd);
        close(fd);
      });
    }
  });
}

GostRelayServer::~GostRelayServer() {
  state_->stopping = true;
  shutdown(state_->listener, SHUT_RDWR);
  close(state_->listener);
  state_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mu);
    workers.swap(state_->workers);
  }
  // Workers end when their client or target goes away (or after 30 idle seconds).
  for (auto& w : workers)
    w.join();
}

uint16_t GostRelayServer::Port() const {
  return state_->port;
}

std::vector<std::vector<uint8_t>> GostRelayServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

}  // namespace nerovik::testing
