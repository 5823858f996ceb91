// Floods a local server with connections for the helper's flood test: opens <count> connections
// to 127.0.0.1:<port>, sends "GET /ping" on every other one and nothing on the rest, prints
// "ready <opened>" and holds them until it is killed, or for at most 60 seconds.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int port = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ::alarm(60);

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  const char request[] = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  timeval limit{5, 0};  // a full listen queue makes connect() wait; do not wait for ever
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      ::close(fd);
      break;
    }
    if (i % 2 == 0) (void)!::write(fd, request, std::strlen(request));
    sockets.push_back(fd);
  }
  std::printf("ready %zu\n", sockets.size());
  std::fflush(stdout);
  for (;;)
    ::pause();
}
