#include "netstack/stack_group.h"

#include <deque>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "netstack/stack.h"
#include "netstack/tcp_segment.h"

namespace tarsel::netstack {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using namespace tcp_flag;

class CountingGroupHandler : public StackHandler {
 public:
  void NewConnection(conn::ConnPtr stream, Endpoint, Endpoint) override {
    streams.push_back(std::move(stream));
  }
  void NewPacket(std::vector<uint8_t>, Endpoint, Endpoint, std::shared_ptr<UdpReply>) override {}
  std::shared_ptr<EchoForwarder> PrepareEcho(const address&, const address&) override {
    return nullptr;
  }
  std::vector<conn::ConnPtr> streams;
};

// Stacks of one group on one loop, each playing a queue of the device: packets are written
// into the member the test names (the queue the kernel would pick), and what each member sends
// is collected apart.
class GroupRig {
 public:
  static constexpr size_t kMembers = 4;
  GroupRig() {
    group = std::make_shared<StackGroup>(kMembers);
    for (size_t i = 0; i < kMembers; ++i) {
      Member& m = members.emplace_back(io.get_executor());
      m.handler = std::make_shared<CountingGroupHandler>();
      m.stack = *Stack::Create(m.strand, StackOptions{}, m.handler);
      m.stack->JoinGroup(group, i);
      group->Join(i, m.stack);
      asio::co_spawn(m.strand, Collect(m), asio::detached);
    }
  }
  ~GroupRig() {
    for (Member& m : members)
      m.stack->Close();
    io.poll();
    for (Member& m : members)
      m.handler->streams.clear();
  }

  void Inject(size_t member, const std::vector<uint8_t>& packet) {
    const std::span<const uint8_t> one(packet);
    asio::post(members[member].strand,
               [&] { members[member].stack->Write(std::span(&one, 1), 0); });
    io.poll();
  }
  // The flags of the TCP segments member `member` sent since the last call.
  std::vector<uint8_t> SentFlags(size_t member) {
    io.poll();
    std::vector<uint8_t> flags;
    for (const auto& p : std::exchange(members[member].sent, {})) {
      auto ip = ParseIpPacket(p);
      auto tcp = ip ? ParseTcpSegment(*ip) : std::nullopt;
      flags.push_back(tcp ? tcp->flags : 0);
    }
    return flags;
  }
  size_t Connections(size_t member) {
    size_t n = 0;
    asio::post(members[member].strand, [&] { n = members[member].stack->TcpConnections(); });
    io.poll();
    return n;
  }

  struct Member {
    explicit Member(asio::io_context::executor_type ex) : strand(ex) {}
    asio::strand<asio::io_context::executor_type> strand;
    std::shared_ptr<CountingGroupHandler> handler;
    std::shared_ptr<Stack> stack;
    std::vector<std::vector<uint8_t>> sent;
  };
  asio::io_context io;
  std::shared_ptr<StackGroup> group;
  std::deque<Member> members;

 private:
  static conn::Task<void> Collect(Member& m) {
    std::vector<uint8_t> storage(70000);
    std::span<uint8_t> buffer(storage);
    size_t size = 0;
    for (;;) {
      Result<size_t> n = co_await m.stack->Read(std::span(&buffer, 1), std::span(&size, 1), 0);
      if (!n) co_return;
      m.sent.emplace_back(storage.begin(), storage.begin() + static_cast<ptrdiff_t>(size));
    }
  }
};

const address kClient = boost::asio::ip::make_address("192.0.2.1");
const address kSite = boost::asio::ip::make_address("198.51.100.7");

std::vector<uint8_t> GroupSegment(uint16_t client_port, uint8_t flags, uint32_t seq,
                                  uint32_t ack = 0) {
  return BuildTcpPacket(kClient, client_port, kSite, 80, seq, ack, flags, 65535, {}, {});
}

// Where each SYN of a burst that the kernel hashed onto member 0 ends up: every member gets one
// before any gets two, and the member of the first connection (often a client's quiet control
// channel) is the first to get a second.
TEST(StackGroup, SynsGoRoundTheMembersWithTheFewestConnections) {
  GroupRig rig;
  const struct {
    uint16_t port;
    size_t answered_by;
  } cases[] = {{40000, 0}, {40001, 1}, {40002, 2}, {40003, 3}, {40004, 0}, {40005, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    rig.Inject(0, GroupSegment(c.port, kSyn, 1000));
    for (size_t m = 0; m < GroupRig::kMembers; ++m) {
      const std::vector<uint8_t> flags = rig.SentFlags(m);
      if (m == c.answered_by) {
        EXPECT_EQ(flags, std::vector<uint8_t>{kSyn | kAck}) << "member " << m;
      } else {
        EXPECT_TRUE(flags.empty()) << "member " << m << " answered too";
      }
    }
  }
  EXPECT_EQ(rig.group->Connections(), (std::vector<size_t>{2, 2, 1, 1}));
}

// Packets of a passed connection that still reach the first member go to its owner for as long
// as it lives: a repeated SYN is answered by the owner and opens nothing twice, the handshake's
// ACK establishes the owner's connection. Once the connection has ended, the first member
// answers a late segment itself, with a reset.
TEST(StackGroup, PacketsOfAPassedConnectionFollowItUntilItEnds) {
  GroupRig rig;
  rig.Inject(0, GroupSegment(40000, kSyn, 1000));  // kept by member 0
  ASSERT_EQ(rig.SentFlags(0).size(), 1u);
  rig.Inject(0, GroupSegment(40001, kSyn, 1000));  // passed to member 1
  const std::vector<uint8_t> synack =
      rig.members[1].sent.empty() ? std::vector<uint8_t>{} : rig.members[1].sent.front();
  ASSERT_EQ(rig.SentFlags(1), std::vector<uint8_t>{kSyn | kAck});
  auto ip = ParseIpPacket(synack);
  ASSERT_TRUE(ip);
  auto answer = ParseTcpSegment(*ip);
  ASSERT_TRUE(answer);

  rig.Inject(0, GroupSegment(40001, kSyn, 1000));
  EXPECT_TRUE(rig.SentFlags(0).empty());
  EXPECT_EQ(rig.SentFlags(1), std::vector<uint8_t>{kSyn | kAck});
  EXPECT_EQ(rig.Connections(1), 1u);

  rig.Inject(0, GroupSegment(40001, kAck, 1001, answer->seq + 1));
  EXPECT_EQ(rig.members[1].handler->streams.size(), 1u) << "the owner's connection is established";
  EXPECT_EQ(rig.members[0].handler->streams.size(), 0u);

  rig.Inject(0, GroupSegment(40001, kRst, 1001));
  EXPECT_EQ(rig.Connections(1), 0u);
  EXPECT_EQ(rig.group->Connections(), (std::vector<size_t>{1, 0, 0, 0}));
  rig.Inject(0, GroupSegment(40001, kAck, 1001, answer->seq + 1));
  EXPECT_EQ(rig.SentFlags(0), std::vector<uint8_t>{kRst});
  EXPECT_TRUE(rig.SentFlags(1).empty());
}

}  // namespace
}  // namespace tarsel::netstack
