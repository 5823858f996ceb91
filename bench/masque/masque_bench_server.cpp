// masque_bench_server <tun device> <listen address>: opens the TUN device (IFF_TUN, no packet
// information), serves CONNECT-IP on it over HTTP/3 and HTTP/2 (TLS) at the address, prints
// "h3=<udp port> h2=<tcp port> public-key=<base64>" and "ready", and runs until SIGINT or
// SIGTERM. The caller gives the device its address once it is ready.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/connect_ip/connect_ip_server.h"

namespace {

int OpenTun(const std::string& name) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <tun device> <listen address>\n", argv[0]);
    return 2;
  }
  const int tun = OpenTun(argv[1]);
  if (tun < 0) {
    std::perror("TUN device");
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's thread starts, so that only sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  {
    nerovik::testing::ConnectIpServer server(
        nerovik::testing::ConnectIpServerOptions{.status = 200,
                                                 .tun_fd = tun,
                                                 .h2_tls = true,
                                                 .key_type = "p256",
                                                 .host = argv[2],
                                                 .refuse_code = 0,
                                                 .refuse_as_application = false,
                                                 .h2_refuse_alert = 0});
    std::printf("h3=%u h2=%u public-key=%s\nready\n", server.H3Port(), server.H2Port(),
                server.PublicKeyBase64().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
  }
  ::close(tun);
  return 0;
}
