#include "component/process/process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstring>
#include <filesystem>

#include "platform/procowner/procowner.h"

namespace tarsel::component::process {
namespace {

namespace asio = boost::asio;

std::string SelfExe() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(ProcessTest, NamesTheOwnerOfALoopbackSocket) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(ioc);
  // Bound first: a port the kernel picks at connect may be shared with another program's
  // connection to a different peer, and the lookup goes by the local end alone.
  client.open(asio::ip::tcp::v4());
  client.bind({asio::ip::address_v4::loopback(), 0});
  client.connect(acceptor.local_endpoint());
  auto server = acceptor.accept();
  auto source = server.remote_endpoint();

  auto owner = FindProcessName("tcp", source.address(), source.port());
  ASSERT_TRUE(owner.ok()) << owner.error().text();
  EXPECT_EQ(owner->path, SelfExe());
  EXPECT_EQ(owner->uid, ::getuid());

  // A UDP socket bound to the wildcard address owns every local source of its port.
  asio::ip::udp::socket udp(ioc, {asio::ip::address_v4::any(), 0});
  auto udp_owner =
      FindProcessName("udp", asio::ip::make_address("127.0.0.1"), udp.local_endpoint().port());
  ASSERT_TRUE(udp_owner.ok()) << udp_owner.error().text();
  EXPECT_EQ(udp_owner->path, SelfExe());

  client.close();
  server.close();
  EXPECT_TRUE(Is(FindProcessName("tcp", source.address(), source.port()).error(), ErrNotFound));
  EXPECT_EQ(FindProcessName("all", source.address(), source.port()).error().text(),
            "invalid network");
}

// Rows in the Windows owner-table layout, parsed and searched by the same code as there.
TEST(ProcessTest, OwnerTableRows) {
  auto put32 = [](std::vector<uint8_t>& t, size_t off, uint32_t v) {
    std::memcpy(t.data() + off, &v, 4);
  };
  // TCP IPv4: row 24 bytes: state@0, addr@4, port@8, pid@20.
  std::vector<uint8_t> tcp(4 + 3 * 24);
  put32(tcp, 0, 3);
  auto row = [&](size_t i, uint32_t state, std::array<uint8_t, 4> ip, uint16_t port, uint32_t pid) {
    size_t off = 4 + i * 24;
    put32(tcp, off, state);
    std::memcpy(tcp.data() + off + 4, ip.data(), 4);
    tcp[off + 8] = static_cast<uint8_t>(port >> 8);
    tcp[off + 9] = static_cast<uint8_t>(port);
    put32(tcp, off + 20, pid);
  };
  row(0, 2, {192, 168, 1, 10}, 5000, 11);  // still connecting
  row(1, 5, {192, 168, 1, 10}, 5000, 22);
  row(2, 5, {192, 168, 1, 10}, 5000, 33);
  auto rows = platform::procowner::ParseOwnerTable(tcp.data(), tcp.size(), true, false);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(platform::procowner::SearchOwnerRows(rows, true, {192, 168, 1, 10}, 5000), 22);
  EXPECT_EQ(platform::procowner::SearchOwnerRows(rows, true, {192, 168, 1, 11}, 5000), -1);

  // UDP IPv4: row 12 bytes: addr@0, port@4, pid@8; 0.0.0.0 matches any source.
  std::vector<uint8_t> udp(4 + 12, 0);
  put32(udp, 0, 1);
  udp[4 + 4] = 5353 >> 8;
  udp[4 + 5] = 5353 & 0xff;
  put32(udp, 4 + 8, 77);
  auto urows = platform::procowner::ParseOwnerTable(udp.data(), udp.size(), false, false);
  EXPECT_EQ(platform::procowner::SearchOwnerRows(urows, false, {192, 168, 1, 10}, 5353), 77);
  // A truncated table gives the rows that fit.
  EXPECT_TRUE(platform::procowner::ParseOwnerTable(udp.data(), 10, false, false).empty());
}

TEST(ProcessTest, FindProcessModeTexts) {
  EXPECT_EQ(*ParseFindProcessMode("ALWAYS"), FindProcessMode::Always);
  EXPECT_EQ(*ParseFindProcessMode("off"), FindProcessMode::Off);
  EXPECT_EQ(ParseFindProcessMode("sometimes").error().text(), "invalid find process mode");
  EXPECT_EQ(String(static_cast<FindProcessMode>(7)), "strict");
  EXPECT_EQ(FindPackageName({}).error().text(), "not support on this platform");
}

}  // namespace
}  // namespace tarsel::component::process
