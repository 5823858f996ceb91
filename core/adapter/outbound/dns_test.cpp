// The DNS adapter over a stand-in DNS service: packet answers in the order lookups finish,
// oversized and undecodable queries dropped, close ends reads at once, and DNS over the stream.
#include "adapter/outbound/dns.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/waiters.h"
#include "component/dns/message/message.h"
#include "component/resolver/resolver.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace msg = component::dns::message;
using constant::Task;

// Answers every query with NXDOMAIN; names starting with "slow" wait for `gate`.
class StandIn final : public component::resolver::Service {
 public:
  asio::awaitable<Result<msg::Message>> ServeMsg(msg::Message m) override {
    // Held back before the reply is built, so the test decides when this lookup ends.
    if (!m.question.empty() && m.question[0].name.rfind("slow", 0) == 0) co_await gate.Wait();
    // The ID is left at its default; the IDs the tests expect to get back are filled in outside
    // this service.
    msg::Message reply;
    reply.header.rcode = msg::rcode::kNameError;
    reply.question = m.question;
    co_return reply;
  }
  nc::Waiters gate;
};

// Drives the coroutines by hand on one io_context and without extra threads, so the test controls
// the order in which lookups finish.
class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_shared<StandIn>();
    // DefaultService is shared by the whole process, so it is set before the adapter is used and
    // cleared again in TearDown.
    component::resolver::DefaultService.store(service_);
    DnsOption o;
    o.Name = "dns-out";
    adapter_ = NewDnsWithOption(o);
  }
  void TearDown() override { component::resolver::DefaultService.store(nullptr); }

  static std::vector<uint8_t> Query(uint16_t id, const std::string& name) {
    return *msg::Pack(msg::Message::Query(id, name, msg::type::kA), true);
  }
  // Runs `task` to its end while other tasks may go on waiting.
  template <class T>
  T Await(Task<T> task) {
    std::optional<T> out;
    asio::co_spawn(
        ioc_, [&]() -> Task<void> { out.emplace(co_await std::move(task)); }, asio::detached);
    // An io_context that ran out of work is stopped, and it runs nothing more until it is
    // restarted.
    ioc_.restart();
    // Stops as soon as the result exists and leaves the remaining handlers queued for a later
    // Await or Settle.
    while (!out && ioc_.run_one() > 0) {
    }
    return std::move(*out);
  }
  // Runs the io_context until nothing is ready.
  void Settle() {
    ioc_.restart();
    // Does not wait for timers, so the five-second answer timer of a held lookup stays pending.
    ioc_.poll();
  }

  asio::io_context ioc_;
  std::shared_ptr<StandIn> service_;
  std::shared_ptr<Dns> adapter_;
};

// Writes two queries that get no answer and two that do, the slow one before the fast one, so the
// order of the answers must differ from the order of the writes.
TEST_F(DnsTest, PacketAnswersInTheOrderLookupsFinish) {
  auto m = std::make_shared<constant::Metadata>();
  m->NetWork = constant::UDP;
  m->DstPort = 53;
  auto pc = Await(adapter_->ListenPacketContext(context::cancel::Context::Background(), m));
  ASSERT_TRUE(pc.ok());
  // The metadata had no address, so ListenPacketContext filled in the fixed one through
  // ResolveUDP.
  EXPECT_EQ(m->DstIP, asio::ip::make_address("127.0.0.2"));
  EXPECT_EQ(nlohmann::json::parse(adapter_->MarshalJSON())["type"], "Dns");

  const nc::Addr to = nc::Addr::Udp(asio::ip::make_address("10.0.0.53"), 53);
  // One byte over kDnsPacketLimit.
  std::vector<uint8_t> big(2049, 0);
  // Shorter than the 12-byte DNS header, so it cannot be unpacked.
  std::vector<uint8_t> junk{1, 2, 3};
  auto slow = Query(1, "slow.example.");
  auto fast = Query(2, "fast.example.");
  for (auto* q : {&big, &junk, &slow, &fast}) {
    auto w = Await((*pc)->WriteTo(*q, to));
    // Dropped queries report their full length as well, so a writer cannot tell them apart.
    EXPECT_EQ(w.n, q->size());
    EXPECT_FALSE(w.err);
  }

  std::vector<std::pair<uint16_t, std::string>> got;
  // Runs as a task of its own because its second read stays blocked until the gate opens.
  auto reader = [&]() -> Task<void> {
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> buf(512);
      nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
      if (r.err) co_return;
      auto answer = msg::Unpack(std::span<const uint8_t>(buf.data(), r.n));
      // ID 0 marks an answer that cannot be unpacked; no query here uses it.
      got.emplace_back(answer.ok() ? answer->header.id : 0, r.addr.String());
    }
  };
  asio::co_spawn(ioc_, reader(), asio::detached);
  Settle();
  ASSERT_EQ(got.size(), 1u) << "only the fast lookup has finished";
  // The answer's sender is the address the query was written to.
  EXPECT_EQ(got[0], (std::pair<uint16_t, std::string>{2, "10.0.0.53:53"}));
  // Lets the slow lookup finish; its answer then enters the slot that the first read has emptied.
  service_->gate.Wake();
  Settle();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, 1);

  (*pc)->Close();
  std::vector<uint8_t> buf(512);
  // After Close a read ends at once with kClosed, and a write fails as well.
  EXPECT_EQ(Await((*pc)->ReadFrom(buf)).err, nc::kClosed);
  EXPECT_TRUE(Await((*pc)->WriteTo(fast, to)).err);
}

// Sends two queries one after the other over the same stream, so the serving task has to go on
// after its first answer.
TEST_F(DnsTest, StreamCarriesLengthPrefixedMessages) {
  auto c = Await(adapter_->DialContext(context::cancel::Context::Background(),
                                       std::make_shared<constant::Metadata>()));
  ASSERT_TRUE(c.ok());
  // Returns the last ID, or 0 at the first failure, which makes the final comparison with 8 fail.
  auto exchange = [&]() -> Task<uint16_t> {
    uint16_t last = 0;
    for (uint16_t id : {7, 8}) {
      auto q = Query(id, "fast.example.");
      // Two length bytes, high byte first, as DNS over TCP requires: a 300-byte message would
      // start with 1, 44.
      std::vector<uint8_t> framed{static_cast<uint8_t>(q.size() >> 8),
                                  static_cast<uint8_t>(q.size())};
      framed.insert(framed.end(), q.begin(), q.end());
      co_await (*c)->Write(framed);
      std::vector<uint8_t> head(2);
      nc::IoResult r = co_await (*c)->Read(head);
      if (r.err || r.n != 2) co_return 0;
      std::vector<uint8_t> body((head[0] << 8) | head[1]);
      size_t have = 0;
      // A stream may hand over the body in pieces, so reading goes on at offset `have` until all
      // of it is there.
      while (have < body.size()) {
        nc::IoResult part = co_await (*c)->Read(std::span<uint8_t>(body).subspan(have));
        if (part.err) co_return 0;
        have += part.n;
      }
      auto answer = msg::Unpack(body);
      if (!answer || answer->header.rcode != msg::rcode::kNameError) co_return 0;
      last = answer->header.id;
    }
    (*c)->Close();
    co_return last;
  };
  EXPECT_EQ(Await(exchange()), 8);
  // The serving task sees the close and ends before the io_context goes away.
  Settle();
}

}  // namespace
}  // namespace tarsel::adapter::outbound
