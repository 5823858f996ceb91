#include "platform/namedpipe/named_pipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace platform::namedpipe {
namespace {

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(NamedPipeTest, OwnerOnlyEndpointCarriesBytes) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("namedpipe-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "controller.sock").string();
  std::string error;
  auto listener = Listen(path, {}, &error);
  ASSERT_NE(listener, nullptr) << error;

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::thread client([&] {
    const int fd = Connect(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ping", 4), 4);
    char buf[4];
    ASSERT_EQ(::read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    ::close(fd);
  });
  auto c = listener->Accept(&error);
  ASSERT_NE(c, nullptr) << error;
  char buf[4];
  ASSERT_EQ(c->Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(c->Write("pong", 4), 4);
  client.join();
  EXPECT_EQ(c->Read(buf, 4), 0);

  // A closed listener wakes its Accept and removes the endpoint.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listener->Close();
  });
  EXPECT_EQ(listener->Accept(&error), nullptr);
  closer.join();
  EXPECT_FALSE(std::filesystem::exists(path));

  // A regular file in the way is not replaced.
  std::ofstream(path) << "keep";
  EXPECT_EQ(Listen(path, {}, &error), nullptr);
  EXPECT_EQ(error, "pipe path is not a socket: " + path);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::namedpipe
