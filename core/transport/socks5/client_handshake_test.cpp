#include "transport/socks5/client_handshake.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/pipe.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::socks5 {
namespace {
namespace asio = boost::asio;
using Bytes = std::vector<uint8_t>;
using common::net::conn::ConnPtr;
using common::net::conn::RunTask;

// A scripted server: for each step it reads the expected number of bytes (recording them) and
// then writes its answer.
struct Step {
  size_t read;
  Bytes answer;
};

Task<void> Serve(ConnPtr c, std::vector<Step> steps, Bytes* seen) {
  for (const auto& s : steps) {
    Bytes got(s.read);
    Error err = co_await ReadFull(*c, got);
    if (err) co_return;
    seen->insert(seen->end(), got.begin(), got.end());
    if (!s.answer.empty()) {
      auto w = co_await c->Write(s.answer);
      if (w.err) co_return;
    }
  }
}

ClientHandshakeResult Handshake(std::vector<Step> steps, std::optional<User> user, Bytes* seen,
                                Command cmd = Command::kConnect) {
  asio::io_context ioc;
  auto ends = common::net::Pipe(ioc.get_executor());
  auto client = ends.first;  // a named local: clang 14 cannot capture a structured binding
  asio::co_spawn(ioc, Serve(ends.second, std::move(steps), seen), asio::detached);
  auto target = *ParseAddr("1.2.3.4:80");
  auto result = RunTask(ioc, [&]() -> Task<ClientHandshakeResult> {
    auto r = co_await ClientHandshake(*client, target.view(), cmd, user);
    client->Close();
    co_return r;
  }());
  return result;
}

const Bytes kBoundReply{5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90};

TEST(ClientHandshake, NoAuthConnect) {
  Bytes seen;
  auto r = Handshake({{3, {5, 0}}, {10, kBoundReply}}, std::nullopt, &seen);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.bound.String(), "127.0.0.1:8080");
  EXPECT_EQ(seen, (Bytes{5, 1, 0, 5, 1, 0, 1, 1, 2, 3, 4, 0, 80}));
}

TEST(ClientHandshake, UserPassword) {
  Bytes seen;
  auto r = Handshake({{3, {5, 2}}, {6, {1, 0}}, {10, kBoundReply}}, User{"ab", "c"}, &seen,
                     Command::kUDPAssociate);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(seen, (Bytes{5, 1, 2, 1, 2, 'a', 'b', 1, 'c', 5, 3, 0, 1, 1, 2, 3, 4, 0, 80}));
}

TEST(ClientHandshake, Failures) {
  struct Case {
    std::vector<Step> steps;
    std::optional<User> user;
    std::string err;
  } cases[] = {
      {{{3, {4, 0}}}, std::nullopt, "SOCKS version error"},
      {{{3, {5, 2}}}, std::nullopt, "auth failed"},
      {{{3, {5, 2}}, {5, {1, 1}}}, User{"a", "b"}, "rejected username/password"},
      {{{3, {5, 0xFF}}}, std::nullopt, "SOCKS need auth"},
      {{{3, {5, 1}}}, std::nullopt, "SOCKS need auth"},
      {{{3, {5, 0}}, {10, {5, 0, 0, 2}}}, std::nullopt, "SOCKS error: 8"},
      {{}, User{std::string(256, 'u'), "p"}, "username or password longer than 255 bytes"},
  };
  for (auto& c : cases) {
    Bytes seen;
    auto r = Handshake(c.steps, c.user, &seen);
    ASSERT_TRUE(r.err) << c.err;
    EXPECT_EQ(r.err.text(), c.err);
  }
}

TEST(ClientHandshake, RefusalIsAnErrorButKeepsTheBoundAddress) {
  Bytes seen;
  auto r = Handshake({{3, {5, 0}}, {10, {5, 5, 0, 1, 10, 0, 0, 1, 0, 1}}}, std::nullopt, &seen);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.text(), "SOCKS error: 5");
  EXPECT_EQ(r.bound.String(), "10.0.0.1:1");
}

TEST(ReadAddr, ShortBufferAndUnknownType) {
  asio::io_context ioc;
  auto [a, b] = common::net::Pipe(ioc.get_executor());
  std::vector<uint8_t> small(kMaxAddrLen - 1);
  auto r = RunTask(ioc, ReadAddr(*a, small));
  EXPECT_TRUE(Is(r.error(), kErrShortBuffer));

  asio::co_spawn(
      ioc,
      [b = b]() -> Task<void> {
        Bytes bad{2};  // the pipe holds a write until all of it is read
        co_await b->Write(bad);
      },
      asio::detached);
  auto r0 = RunTask(ioc, ReadAddr0(*a));
  ASSERT_FALSE(r0);
  EXPECT_EQ(r0.error().text(), "SOCKS error: 8");
}

}  // namespace
}  // namespace tarsel::transport::socks5
