// The pool's choice among clients, its retirement of idle ones and its separate lists, with
// clients that only count.
#include "transport/tuic/client/pool.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/tuic/client/client_v5.h"

namespace tarsel::transport::tuic {
namespace {

namespace nc = common::net::conn;
using namespace std::chrono_literals;

class CountingClient final : public Client {
 public:
  explicit CountingClient(int id, bool udp) : id(id), udp(udp) {}
  nc::Task<Result<nc::ConnPtr>> DialContext(const constant::Metadata&) override {
    ++dials;
    if (full) co_return kErrTooManyOpenStreams;
    co_return Error::New("served by " + std::to_string(id));
  }
  nc::Task<Result<nc::PacketConnPtr>> ListenPacket() override {
    ++dials;
    co_return Error::New("served by " + std::to_string(id));
  }
  void Close() override { closed = true; }
  int64_t OpenStreams() const override { return open; }
  TimePoint LastVisited() const override { return last; }
  void SetLastVisited(TimePoint t) override { last = t; }

  int id;
  bool udp;
  int64_t open = 0;
  bool full = false;
  bool closed = false;
  int dials = 0;
  TimePoint last{};
};

struct PoolFixture {
  Client::TimePoint now = Client::TimePoint(100h);
  std::vector<std::shared_ptr<CountingClient>> made;
  PoolClient pool{[this](bool udp, nc::Executor) {
                    made.push_back(std::make_shared<CountingClient>(made.size(), udp));
                    return made.back();
                  },
                  [this] { return now; }};
  nc::Task<std::string> Dial() {
    const constant::Metadata target;
    Result<nc::ConnPtr> r = co_await pool.DialContext(target);
    co_return r.error().text();
  }
};

TEST(TuicPool, PicksTheLeastLoadedAndOpensAnotherWhenFull) {
  boost::asio::io_context ioc;
  PoolFixture f;
  EXPECT_EQ(nc::RunTask(ioc, f.Dial()), "served by 0");
  f.made[0]->open = 3;
  f.made[0]->full = true;
  EXPECT_EQ(nc::RunTask(ioc, f.Dial()), "served by 1");  // 0 is full: one more client
  f.made[1]->open = 1;
  f.made[1]->full = true;
  EXPECT_EQ(nc::RunTask(ioc, f.Dial()), "served by 2");
  f.made[2]->open = 1;
  // Counts 1, 1, 3 in list order (newest first): the newest of the least loaded.
  EXPECT_EQ(nc::RunTask(ioc, f.Dial()), "served by 2");
  // Every client full: each request makes exactly one more.
  f.made[2]->full = true;
  f.made[2]->open = 0;
  EXPECT_EQ(nc::RunTask(ioc, f.Dial()), "served by 3");
  EXPECT_EQ(f.made.size(), 4u);
}

TEST(TuicPool, RetiresOnlyIdleClientsWithNothingOpen) {
  boost::asio::io_context ioc;
  PoolFixture f;
  (void)nc::RunTask(ioc, f.Dial());  // client 0
  f.made[0]->full = true;
  (void)nc::RunTask(ioc, f.Dial());  // client 1, in front
  f.made[0]->full = false;
  f.made[1]->full = false;
  f.made[0]->open = 2;  // busy, however old
  f.made[1]->open = 1;
  f.now += 31min;
  (void)nc::RunTask(ioc, f.Dial());  // 1 is chosen (fewest), 0 has streams: both stay
  EXPECT_FALSE(f.made[0]->closed);
  EXPECT_FALSE(f.made[1]->closed);

  // Both idle now; 1 (newest) is chosen and stays, 0 was last handed out 31 minutes ago.
  f.made[0]->open = 0;
  f.made[1]->open = 0;
  f.made[0]->last = f.now - 31min;
  // Both at 0: the first (1, newest) is chosen; 0 is idle for 31 minutes and goes.
  EXPECT_EQ(nc::RunTask(ioc, f.Dial()), "served by 1");
  EXPECT_TRUE(f.made[0]->closed);
  EXPECT_FALSE(f.made[1]->closed);
}

TEST(TuicPool, TcpAndUdpNeverShareAClientAndCloseEndsAll) {
  boost::asio::io_context ioc;
  PoolFixture f;
  (void)nc::RunTask(ioc, f.Dial());
  Result<nc::PacketConnPtr> udp = nc::RunTask(ioc, f.pool.ListenPacket());
  EXPECT_EQ(udp.error().text(), "served by 1");
  ASSERT_EQ(f.made.size(), 2u);
  EXPECT_FALSE(f.made[0]->udp);
  EXPECT_TRUE(f.made[1]->udp);
  f.pool.Close();
  EXPECT_TRUE(f.made[0]->closed);
  EXPECT_TRUE(f.made[1]->closed);
}

}  // namespace
}  // namespace tarsel::transport::tuic
