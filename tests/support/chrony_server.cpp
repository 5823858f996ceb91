/*
 * Starts chronyd with a generated configuration and finds out whether it serves time by sending it
 * real requests over UDP. The constructor launches the process without waiting, so a test calls
 * Ready before it relies on the port. Ready repeats SntpAnswers until a reply comes, the process
 * ends or the time is up.
 */
#include "support/chrony_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/ports.h"

namespace nerovik::testing {

ChronyServer::ChronyServer(const std::string& client) : client_(client), port_(FreePort()) {
  const std::string conf = "port " + std::to_string(port_) + "\nbindaddress 127.0.0.1\nallow " +
                           client + "/32\nlocal stratum 8\ncmdport 0\npidfile " +
                           dir_.File("chronyd.pid") + "\n";
  PeerOptions options;
  options.log_file = dir_.File("chronyd.log");
  // -x: serve time without ever setting the clock; -d: stay in the foreground; -u root: no
  // switch to the packaged user, who cannot read the test's directory.
  process_ = PeerProcess(
      {"chronyd", "-x", "-d", "-u", "root", "-f", dir_.Write("chrony.conf", conf)}, options);
}

bool ChronyServer::Ready() {
  if (!process_.Started()) return false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    // A chronyd that has exited will not answer any more, so the wait ends here and not at the
    // ten-second limit.
    if (!process_.Running()) return false;
    if (SntpAnswers(client_, port_, 300)) return true;
  }
  return false;
}

bool SntpAnswers(const std::string& source, uint16_t port, int wait_ms) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  // The port stays 0, so the kernel picks one. The address matters, because the "allow" line
  // admits requests from the client address alone.
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  unsigned char request[48] = {0xE3};
  request[47] = 1;  // a transmit time stamp the reply echoes
  bool answered = false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
      ::sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&server),
               sizeof(server)) == sizeof(request)) {
    pollfd p{fd, POLLIN, 0};
    unsigned char reply[512];
    answered = ::poll(&p, 1, wait_ms) == 1 && ::recv(fd, reply, sizeof(reply), 0) >= 48;
  }
  ::close(fd);
  // A failed bind or send returns at once; this pause keeps the loop in Ready from spinning.
  if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return answered;
}

}  // namespace nerovik::testing
