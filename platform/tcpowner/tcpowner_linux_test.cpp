#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tcpowner/tcpowner.h"

namespace platform::tcpowner {
namespace {

Ipv4Endpoint LocalEndpoint(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

TEST(TcpOwnerTest, FindsThisProcessAsTheClientOfALoopbackConnection) {
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  Ipv4Endpoint server_end = LocalEndpoint(server);
  addr.sin_port = htons(server_end.port);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int accepted = ::accept(server, nullptr, nullptr);
  Ipv4Endpoint client_end = LocalEndpoint(client);

  auto lookup = MakeSystemTcpOwnerLookup();
  // One batch: the connection, one that does not exist and the connection again.
  const Ipv4Connection batch[] = {
      {client_end, server_end}, {{client_end.address, 1}, server_end}, {client_end, server_end}};
  auto owners = lookup->ClientProcesses(batch);
  ASSERT_EQ(owners.size(), 3u);
  for (std::size_t i : {0u, 2u}) {
    ASSERT_EQ(owners[i].size(), 1u) << i;
    EXPECT_TRUE(std::filesystem::equivalent(owners[i][0].executable, "/proc/self/exe"));
    EXPECT_EQ(owners[i][0].user, std::to_string(::getuid()));
  }
  EXPECT_TRUE(owners[1].empty());

  ::close(accepted);
  ::close(client);
  ::close(server);
}

}  // namespace
}  // namespace platform::tcpowner
